/*
 * Holds the JSON decoding helpers to their exact wording and order of checks. Two tests call the
 * helpers directly, while the record test goes through `read_pair`, which folds a success or a
 * failure into one string so that a single table can hold both. Messages are compared whole, so
 * changing one character of them fails here.
 */
#include "base/decode.h"

#include <optional>

#include <gtest/gtest.h>

namespace korvelle::base::decode {
namespace {

TEST(Decode, DescribesValuesAsTheJsonReaderDoes) {
    // Whether a number counts as floating point follows from how it is written, not from its
    // value: `1.0` and `2e0` are whole but keep a fraction in the text.
    const std::pair<const char*, const char*> cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"-1", "integer `-1`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"1.0", "floating point `1.0`"},
        {"2e0", "floating point `2.0`"},
        {"1e300", "floating point `1e+300`"},
        {R"("a\"b")", R"(string "a\"b")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& [text, description] : cases) {
        EXPECT_EQ(describe(Json::parse(text)), description) << text;
    }
}

TEST(Decode, RefusesUnsignedOutOfRange) {
    // The limit is inclusive: 4294967295 is read and 4294967296 is refused. An integer out of
    // range is an invalid value, while `1.0` and `"1"` are invalid types even though they spell a
    // fitting number.
    const auto read = [](const char* text, std::uint64_t max) {
        auto n = read_unsigned(Json::parse(text), max, "u32");
        return n ? std::to_string(*n) : n.error();
    };
    EXPECT_EQ(read("4294967295", 4294967295u), "4294967295");
    EXPECT_EQ(read("4294967296", 4294967295u), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(read("-1", 4294967295u), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(read("1.0", 4294967295u), "invalid type: floating point `1.0`, expected u32");
    EXPECT_EQ(read("\"1\"", 4294967295u), "invalid type: string \"1\", expected u32");
}

// A record of a text and a boolean, read as the argument readers read theirs.
std::string read_pair(const char* text) {
    std::optional<std::string> first;
    std::optional<bool> second;
    auto read = read_record<2>(Json::parse(text), "struct Pair", {"b", "a"},
                               [&](std::size_t i, const Json& item) -> Result<void> {
                                   // `i` is the place in the list {"b", "a"}, whatever the order
                                   // in the input, so 0 is the text and 1 the boolean.
                                   if (i == 0) {
                                       first = KORVELLE_TRY(read_text(item));
                                   } else {
                                       second = KORVELLE_TRY(read_bool(item));
                                   }
                                   return {};
                               });
    if (!read) {
        return read.error();
    }
    // Both are set here: a field left out is itself a failure, answered above.
    return *first + (*second ? "+" : "-");
}

TEST(Decode, ReadsRecordsFromObjectsAndArrays) {
    // A repeated key takes its last value, and an unknown key is ignored. A surplus array element
    // is refused, but only after the fields are read: `["x", 0, 0]` reports the 0 that is no
    // boolean, not the length.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"a": true, "b": "x"})", "x+"},
        {R"({"b": "x", "a": false, "extra": 1})", "x-"},
        {R"({"b": "x", "b": "y", "a": true})", "y+"},
        {R"(["x", true])", "x+"},
        // Fields in field order, not key order: the text field is refused before the boolean.
        {R"({"a": 1, "b": 2})", "invalid type: integer `2`, expected a string"},
        {R"({"a": true})", "missing field `b`"},
        {R"({})", "missing field `b`"},
        {R"({"b": "x"})", "missing field `a`"},
        {R"([])", "invalid length 0, expected struct Pair with 2 elements"},
        {R"(["x"])", "invalid length 1, expected struct Pair with 2 elements"},
        {R"([1])", "invalid type: integer `1`, expected a string"},
        {R"(["x", true, 0])", "invalid length 3, expected fewer elements in array"},
        {R"(["x", 0, 0])", "invalid type: integer `0`, expected a boolean"},
        {R"("x")", "invalid type: string \"x\", expected struct Pair"},
        {R"(null)", "invalid type: null, expected struct Pair"},
    };
    for (const auto& [text, answer] : cases) {
        EXPECT_EQ(read_pair(text), answer) << text;
    }
}

}  // namespace
}  // namespace korvelle::base::decode
