#include "base/text.h"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korvelle::base {
namespace {

// What the JSON library writes for a string, ill-formed sequences replaced: the quoting that
// answers written through nlohmann and those written by hand must never tell apart.
std::string reference(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(Utf8, ValidatesAndRepairsLikeTheJsonLibrary) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const Case cases[] = {
        {"", true, ""},
        {"plain ascii, longer than eight bytes", true, "plain ascii, longer than eight bytes"},
        {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBE", true, "\xEF\xBF\xBE"},           // a noncharacter is well-formed
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead: one each
        {"\xE0\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF4\x90\x80\x80", false,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"a\xE2\x82", false, "a\xEF\xBF\xBD"},                 // cut off at the end: one
        {"\xE2\x82z", false, "\xEF\xBF\xBDz"},                 // cut off before ASCII: one
        {"\xF0\x9F\x98x\x80", false, "\xEF\xBF\xBDx\xEF\xBF\xBD"},
        {"12345678\xFF", false, "12345678\xEF\xBF\xBD"},  // past the eight-byte steps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
        EXPECT_EQ(json_string(c.bytes), reference(c.bytes));
        std::string strict;
        EXPECT_EQ(append_json_string_strict(strict, c.bytes), c.valid);
    }
}

TEST(Utf8, JsonQuotingMatchesTheJsonLibraryOnRandomBytes) {
    std::mt19937 random(7);
    // Bytes drawn mostly from the interesting places: controls, quotes, leads and continuations.
    static constexpr char kAscii[] = "\x00\x01\x1F\x7F\"\\ aZ~\b\f\n\r\t";
    const std::string pool = std::string(kAscii, sizeof kAscii - 1) +
                             "\x80\xBF\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xFF\xA0\x9F\x90\x8F";
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        for (int n = length(random); n > 0; --n) {
            bytes += pool[pick(random)];
        }
        ASSERT_EQ(json_string(bytes), reference(bytes)) << testing::PrintToString(bytes);
        const nlohmann::json repaired = nlohmann::json::parse(reference(bytes));
        ASSERT_EQ(lossy_utf8(bytes), repaired.get<std::string>()) << testing::PrintToString(bytes);
    }
}

TEST(Utf8, CountsUtf16Units) {
    EXPECT_EQ(utf16_length(""), 0u);
    EXPECT_EQ(utf16_length("abc"), 3u);
    EXPECT_EQ(utf16_length("\xC3\xA9\xE2\x82\xAC"), 2u);  // two units of one each
    EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);      // a surrogate pair
}

TEST(Sql, QuotesByDoublingTheQuote) {
    EXPECT_EQ(sql_identifier("a"), "\"a\"");
    EXPECT_EQ(sql_identifier("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(sql_identifier("it's"), "\"it's\"");
    EXPECT_EQ(sql_literal("/tmp/it's"), "'/tmp/it''s'");
    EXPECT_EQ(sql_literal("\"x\""), "'\"x\"'");
    EXPECT_EQ(sql_literal(""), "''");
}

}  // namespace
}  // namespace korvelle::base
