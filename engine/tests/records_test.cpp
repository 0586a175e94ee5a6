/*
 * Checks both directions of the JSON boundary: readers that turn parsed JSON into sort, limits and
 * format values, and writers that turn results into compact text. The reader tests run tables of
 * inputs, each with either an expected value or a fragment of the refusal. The writers exist in
 * two forms, one that builds a JSON tree and dumps it and one that writes text directly. The tree
 * form is first pinned against literal text, then serves as the reference for the direct form.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/records.h"

namespace korvelle::engine {
namespace {

using nlohmann::json;

// One input for a reader and its expected outcome. Refusals are matched by a fragment, so the rest
// of the wording may change without breaking a test.
struct ReadCase {
    const char* input;
    const char* refusal;  // a part of the message, or nullptr when the value is accepted
};

// Fields may come as an object in any order, with unknown fields ignored, or as an array in the
// order column, desc. A number written as 2e0 is refused although its value is whole, because the
// parser stores it as floating point.
TEST(Records, SortReader) {
    const ReadCase cases[] = {
        {R"({"desc": true, "column": 2})", nullptr},
        {R"({"column": 2, "desc": true, "other": [1, {"x": null}]})", nullptr},
        {R"([2, true])", nullptr},
        {R"({"column": 9, "column": 2, "desc": true})", nullptr},  // the last value counts
        {R"({"desc": true})", "missing field `column`"},
        {R"({})", "missing field `column`"},
        {R"({"column": 2})", "missing field `desc`"},
        {R"({"column": -1, "desc": true})", "u64"},
        {R"({"column": 1.5, "desc": true})", "floating point"},
        {R"({"column": 2e0, "desc": true})", "floating point"},
        {R"({"column": "2", "desc": true})", "string \"2\""},
        {R"({"column": 18446744073709551616, "desc": true})", "u64"},
        {R"({"column": 2, "desc": "true"})", "boolean"},
        {R"({"column": 2, "desc": 1})", "boolean"},
        {R"({"column": "x", "desc": 1})", "u64"},  // column is checked before desc
        {R"([])", "struct Sort with 2 elements"},
        {R"([1])", "struct Sort with 2 elements"},
        {R"([1, true, 0])", "fewer elements in array"},
        {R"(["x", true, 0])", "u64"},  // elements are checked before the length
        {R"(null)", "struct Sort"},
        {R"(true)", "struct Sort"},
        {R"(3)", "struct Sort"},
        {R"("column")", "struct Sort"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto sort = read_sort(json::parse(c.input));
        // The accepted inputs all describe the same value, column 2 descending, so one comparison
        // serves the whole table. A new accepted row has to describe that value too.
        if (c.refusal == nullptr) {
            ASSERT_TRUE(sort.has_value()) << sort.error();
            EXPECT_EQ(*sort, (Sort{2, true}));
        } else {
            ASSERT_FALSE(sort.has_value());
            EXPECT_NE(sort.error().find(c.refusal), std::string::npos) << sort.error();
        }
    }
    // The reader does not know the result: any column index passes here.
    EXPECT_EQ(read_sort(json::parse(R"([500, false])")), (Sort{500, false}));
    // 18446744073709551615 is the largest 64-bit unsigned value and must survive exactly. One
    // more, in the table above, no longer fits and is refused.
    EXPECT_EQ(read_sort(json::parse(R"([18446744073709551615, false])")),
              (Sort{18446744073709551615ULL, false}));
}

// Follows the same object and array rules as the sort reader, but with 32-bit fields: 4294967296
// is one above the largest value and is refused. Accepted rows must describe 64 and 4.
TEST(Records, LimitsReader) {
    const ReadCase cases[] = {
        {R"({"memory": 64, "threads": 4, "theme": "dark"})", nullptr},
        {R"({"threads": 4, "memory": 64})", nullptr},
        {R"([64, 4])", nullptr},
        {R"({"memory": 4294967296, "threads": 4})", "u32"},
        {R"({"memory": -1, "threads": 4})", "u32"},
        {R"({"memory": 64.5, "threads": 4})", "floating point"},
        {R"({"threads": 4})", "missing field `memory`"},
        {R"({"memory": 64})", "missing field `threads`"},
        {R"([64])", "struct Limits with 2 elements"},
        {R"([64, 4, 1])", "fewer elements in array"},
        {R"("64")", "struct Limits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto limits = read_limits(json::parse(c.input));
        if (c.refusal == nullptr) {
            ASSERT_TRUE(limits.has_value()) << limits.error();
            EXPECT_EQ(*limits, (Limits{64, 4}));
        } else {
            ASSERT_FALSE(limits.has_value());
            EXPECT_NE(limits.error().find(c.refusal), std::string::npos) << limits.error();
        }
    }
    // The reader checks type and width, not sense: zero threads and the largest 32-bit memory
    // value pass here. The permitted ranges are enforced when a session is opened.
    EXPECT_EQ(read_limits(json::parse("[4294967295, 0]")), (Limits{4294967295U, 0}));
}

// A format is given either as a plain string or as an object whose single key is the name and
// whose value is null. Both forms match the name by exact case, so "csv" and "PARQUET" are refused
// with the list of valid names.
TEST(Records, FormatReader) {
    EXPECT_EQ(read_format(json("CSV")), Format::CSV);
    EXPECT_EQ(read_format(json("JSON")), Format::JSON);
    EXPECT_EQ(read_format(json("Parquet")), Format::Parquet);
    EXPECT_EQ(read_format(json::parse(R"({"JSON": null})")), Format::JSON);

    // An object is checked for exactly one key, a known name and a null value. With {"JSON": 1}
    // the name is fine, so the refusal is about the integer.
    const ReadCase refused[] = {
        {R"("csv")", "`CSV`, `JSON`, `Parquet`"},
        {R"("PARQUET")", "`CSV`, `JSON`, `Parquet`"},
        {R"({"JSON": 1})", "integer `1`"},
        {R"({})", "map with a single key"},
        {R"({"CSV": null, "JSON": null})", "map with a single key"},
        {R"({"Csv": null})", "`CSV`, `JSON`, `Parquet`"},
        {R"(1)", "string or map"},
        {R"(null)", "string or map"},
        {R"(["CSV"])", "string or map"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.input);
        auto format = read_format(json::parse(c.input));
        ASSERT_FALSE(format.has_value());
        EXPECT_NE(format.error().find(c.refusal), std::string::npos) << format.error();
    }
}

TEST(Records, WritersAreCompactInFieldOrder) {
    Preview preview{{{"a", "VARCHAR"}}, {{Cell("x")}}, 1};
    EXPECT_EQ(to_text(to_json(preview)),
              R"({"columns":[{"name":"a","type":"VARCHAR"}],"rows":[["x"]],"total":1})");

    // A result without rows still has its columns, and its rows are written as an empty array
    // rather than null or a missing field.
    Preview empty{{{"n", "BIGINT"}}, {}, 0};
    EXPECT_EQ(to_text(to_json(empty)),
              R"({"columns":[{"name":"n","type":"BIGINT"}],"rows":[],"total":0})");

    // A missing cell becomes null while an empty string stays "", so the receiver can tell the two
    // apart. Quote, backslash and newline are escaped.
    std::vector<Row> rows{{Cell("say \"hi\"\\\n"), std::nullopt, Cell("")}};
    EXPECT_EQ(to_text(to_json(rows)), R"([["say \"hi\"\\\n",null,""]])");

    // The count is the largest 64-bit unsigned value, which would lose digits if it passed through
    // a double on its way to the text.
    std::vector<Dataset> datasets{{"orders",
                                   {{"id", "BIGINT"}, {"amount", "DECIMAL(10,2)"}},
                                   "CSV",
                                   18446744073709551615ULL}};
    EXPECT_EQ(to_text(to_json(datasets)),
              R"([{"name":"orders","columns":[{"name":"id","type":"BIGINT"},)"
              R"j({"name":"amount","type":"DECIMAL(10,2)"}],"kind":"CSV",)j"
              R"("count":18446744073709551615}])");

    // Invalid UTF-8 never makes writing fail.
    std::vector<Row> broken{{Cell("a\xFF")}};
    // The byte FF can't occur in UTF-8 and is replaced by EF BF BD, the encoding of the
    // replacement character U+FFFD. The valid byte before it is kept.
    EXPECT_EQ(to_text(to_json(broken)), "[[\"a\xEF\xBF\xBD\"]]");
}

// The direct writers of pages answer exactly the bytes of the JSON tree's dump.
TEST(Records, DirectWritersMatchTheTreeDump) {
    // Each cell aims at one branch of escaping or UTF-8 checking. The cell with a NUL is built
    // with an explicit length of 8, since a plain literal would end at the NUL. The last four
    // place the special byte around the 8-byte step: 7 plain bytes and then a quote end one step,
    // while 8 plain bytes and a control leave one byte over.
    const Cell tricky[] = {
        Cell(""),
        std::nullopt,
        Cell("plain text longer than one word of eight bytes"),
        Cell("say \"hi\""),
        Cell("back\\slash\\"),
        Cell(std::string("nul\0byte", 8)),
        Cell("\x01\x07\b\t\n\x0B\f\r\x1B\x1F \x7F"),
        Cell("caf\xC3\xA9 \xE2\x80\x9C\xE2\x80\x9D \xE2\x80\xA6"),  // é, curly quotes, ellipsis
        Cell("\xF0\x9F\x98\x80 \xF0\x90\x8D\x88"),                  // outside the BMP
        Cell("a\xFF"),                                              // invalid byte
        Cell("\xC3"),                                               // cut sequence at the end
        Cell("\xE2\x80x\\\""),                                      // cut sequence, then escapes
        Cell("\xED\xA0\x80"),                                       // a surrogate's encoding
        Cell("\xC0\xAF\xF5\x80"),                                   // overlong, out of range
        Cell("1234567\""),                                          // quote as the 8th byte
        Cell("1234567\x80"),                                        // high byte as the 8th byte
        Cell("12345678\x1F"),                                       // control in the tail
    };
    std::vector<Row> rows;
    for (const Cell& cell : tricky) {
        // Each tricky cell is followed by a plain one and a null, so an error in finding where the
        // cell ends would also show in the text after it.
        rows.push_back({cell, Cell("x"), std::nullopt});
    }
    // A row without cells must come out as [], with its separating comma intact.
    rows.push_back({});
    EXPECT_EQ(to_text(rows), to_text(to_json(rows)));
    // Repeats the comparison one cell at a time, so that a mismatch is reported with the cell that
    // caused it.
    for (const Cell& cell : tricky) {
        SCOPED_TRACE(cell.value_or("(null)"));
        const std::vector<Row> one{{cell}};
        EXPECT_EQ(to_text(one), to_text(to_json(one)));
    }
    EXPECT_EQ(to_text(std::vector<Row>{}), "[]");

    // Random cells over an alphabet of the bytes that matter, at every length around the 8-byte
    // steps of the fast scan.
    const char alphabet[] = {'a',    '"',    '\\',   '\n',   '\x01', '\x1F', ' ',    '\x7F', '\x80',
                             '\xBF', '\xC3', '\xA9', '\xE2', '\xF0', '\x9F', '\xFF', '\0'};
    // A fixed seed makes a failing run repeatable with the same standard library.
    std::mt19937 random(7);
    // Both bounds are inclusive, hence the minus one. The alphabet is a braced list of characters
    // with no terminator, so its 17 entries have the indices 0 to 16, and the NUL among them is a
    // deliberate choice.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    std::vector<Row> noise;
    // Lengths 0 to 39 with 50 cells each give 2,000 cells, from the empty string to four full
    // 8-byte steps plus a tail of 7.
    for (std::size_t length = 0; length < 40; ++length) {
        Row row;
        for (int n = 0; n < 50; ++n) {
            std::string cell;
            for (std::size_t i = 0; i < length; ++i) {
                cell += alphabet[pick(random)];
            }
            row.emplace_back(std::move(cell));
        }
        noise.push_back(std::move(row));
    }
    EXPECT_EQ(to_text(noise), to_text(to_json(noise)));

    // The first preview has a column name with a quote and an invalid byte, so names must pass
    // through the same escaping as cells. The others cover no rows, and neither columns nor rows.
    const Preview previews[] = {
        {{{"a", "VARCHAR"}, {"q\"\xFF", "INTEGER"}}, rows, 18446744073709551615ULL},
        {{{"n", "BIGINT"}}, {}, 0},
        {{}, {}, 0},
    };
    for (const Preview& preview : previews) {
        EXPECT_EQ(to_text(preview), to_text(to_json(preview)));
    }
}

}  // namespace
}  // namespace korvelle::engine
