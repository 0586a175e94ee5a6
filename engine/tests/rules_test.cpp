/*
 * Checks the rules for table names, extensions, SQL path literals, column limits and numbers in
 * JSON text. Most tests run a list of inputs and expected results against plain functions; the
 * column limits need a session, because they are tried on files that are really imported. The JSON
 * filter keeps state: pieces go in through feed in order, output is appended to a string, and
 * finish ends the input.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/detail/finite.h"
#include "engine/rules.h"
#include "engine/session.h"
#include "engine/tests/support.h"

namespace korvelle::engine {
namespace {

using testing::on_engine_stack;
using testing::Scratch;
using testing::write_file;

// Expected from a refused import and also from schema() for a table that does not exist. The text
// holds an en dash, so a plain hyphen would not compare equal.
constexpr const char* kColumnLimits = "Use 1–128 columns with names up to 1,024 bytes each.";

// A name starts with a lower-case ASCII letter and goes on with lower-case letters, digits or
// underscores. The length limit is met from both sides: 65 characters pass, and "a" plus 65 more,
// 66 in all, are refused.
TEST(Rules, TableNames) {
    const std::string longest(65, 'a');
    for (const std::string name : {"a", "sales_2024", "t_", longest.c_str()}) {
        EXPECT_TRUE(validate(name).has_value()) << name;
    }
    const std::string too_long = "a" + std::string(65, 'b');
    for (const std::string name : {"", "1a", "_a", "A", "aB", "a-b", "a b", "a.b", "caf\xC3\xA9",
                                   "a\"b", too_long.c_str()}) {
        auto valid = validate(name);
        ASSERT_FALSE(valid.has_value()) << name;
        EXPECT_EQ(valid.error(), "Invalid table name.");
    }
    // The explicit length keeps the zero byte inside the view. Without it the view would end after
    // "a", which is a valid name.
    EXPECT_FALSE(validate(std::string_view("a\0b", 3)).has_value());
}

TEST(Rules, Extensions) {
    // The extension is what follows the last dot of the last path component, so a dot in a folder
    // name does not count and neither does a closing slash. A name whose only dot comes first has
    // none. In the last two cases a byte that is not valid UTF-8 becomes the replacement
    // character, and only ASCII letters are lowered: T turns into t while the two-byte letter
    // before it stays.
    const std::pair<const char*, const char*> cases[] = {
        {"DATA.CSV", "csv"},
        {"/x/y/x.Parquet", "parquet"},
        {".csv", ""},
        {"x.csv.", ""},
        {"x.csv.gz", "gz"},
        {"noext", ""},
        {"/a.b/noext", ""},
        {"/x/..csv", "csv"},
        {"x.NdJson", "ndjson"},
        {"/x/data.csv/", "csv"},
        {"x.\xFF", "\xEF\xBF\xBD"},
        {"x.\xC3\x89T", "\xC3\x89t"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(extension(path), expected) << path;
    }
}

TEST(Rules, SqlPath) {
    // The result is a complete SQL literal with its quotes. Each apostrophe in the path is
    // doubled, so two in a row become four.
    EXPECT_EQ(sql_path("/tmp/a'b/input"), "'/tmp/a''b/input'");
    EXPECT_EQ(sql_path("/tmp/''/x"), "'/tmp/''''/x'");
    // Quoting does not help with these characters, since DuckDB expands wildcards inside a quoted
    // file name, so the path is refused instead.
    for (const char* path : {"/tmp/a*/input", "/tmp/a?/input", "/tmp/[x/input"}) {
        auto literal = sql_path(path);
        ASSERT_FALSE(literal.has_value()) << path;
        EXPECT_EQ(literal.error(), "Temporary folder contains wildcard characters.");
    }
    // The byte C3 starts a two-byte UTF-8 sequence that "(" cannot continue, so the path is not
    // valid UTF-8.
    auto broken = sql_path("/tmp/\xC3(/input");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), "Invalid temporary path.");
}

// A CSV file with the given header names and one row of ones.
std::string csv_with(const std::vector<std::string>& names) {
    std::string header;
    std::string row;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Names are written unquoted, so they must not contain commas, quotes or line breaks. For
        // c0 and c1 the file is "c0,c1" followed by "1,1".
        header += (i == 0 ? "" : ",") + names[i];
        row += i == 0 ? "1" : ",1";
    }
    return header + "\n" + row + "\n";
}

// Distinct names, counted from zero: 3 gives c0, c1 and c2.
std::vector<std::string> numbered(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(fmt::format("c{}", i));
    }
    return names;
}

TEST(Rules, SchemaEnforcesColumnLimits) {
    on_engine_stack([] {
        Scratch scratch;
        auto session = Session::with_limits(256, 2);
        ASSERT_TRUE(session.has_value()) << session.error();

        std::vector<std::string> long_names = {std::string(1024, 'n'), "b"};
        std::vector<std::string> too_long_names = {std::string(1025, 'n'), "b"};
        struct Case {
            const char* table;
            std::vector<std::string> names;
            bool accepted;
        };
        // Each limit is tried at its last accepted value and one step beyond: 128 and 129 columns,
        // names of 1024 and 1025 bytes.
        const Case cases[] = {
            {"wide", numbered(128), true},
            {"too_wide", numbered(129), false},
            {"long_name", long_names, true},
            {"too_long_name", too_long_names, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.table);
            const auto file = scratch / (std::string(c.table) + ".csv");
            write_file(file, csv_with(c.names));
            auto source = Source::open(file);
            ASSERT_TRUE(source.has_value()) << source.error();
            std::vector<std::pair<std::string, Source>> files;
            files.emplace_back(c.table, std::move(*source));
            auto imported = session->import_files(std::move(files));
            if (c.accepted) {
                ASSERT_TRUE(imported.has_value()) << imported.error();
                auto columns = schema(*session, c.table);
                ASSERT_TRUE(columns.has_value()) << columns.error();
                EXPECT_EQ(columns->size(), c.names.size());
                EXPECT_EQ(columns->front().name, c.names.front());
                EXPECT_EQ(columns->front().type, "BIGINT");
            } else {
                ASSERT_FALSE(imported.has_value());
                EXPECT_EQ(imported.error(), kColumnLimits);
                EXPECT_FALSE(session->count(c.table).has_value()) << "no table is left";
            }
        }
        auto missing = schema(*session, "no_such_table");
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error(), kColumnLimits);
    });
}

TEST(Rules, FiniteJsonFilter) {
    // Escapes decide whether a word lies inside a string. In "a\"NaN\\" the escaped quote does not
    // end the string, and the escaped backslash does not protect the closing quote, so this NaN
    // stays while the bare one after it becomes null.
    const std::pair<const char*, const char*> cases[] = {
        {R"([{"a":NaN,"b":Infinity,"c":-Infinity}])", R"([{"a":null,"b":null,"c":null}])"},
        {R"([{"a":[-1.5e-3,NaN,-2],"t":true,"f":false,"n":null}])",
         R"([{"a":[-1.5e-3,null,-2],"t":true,"f":false,"n":null}])"},
        {R"([{"s":"NaN Infinity -Infinity","q":"a\"NaN\\","x":NaN}])",
         R"([{"s":"NaN Infinity -Infinity","q":"a\"NaN\\","x":null}])"},
        {"[\n\t{\"NaN\":1.0E+10}\n]", "[\n\t{\"NaN\":1.0E+10}\n]"},
        {"-Infinity", "null"},
        {R"(["\\",NaN,"\"NaN\\\"",Infinity,"\\\\"])", R"(["\\",null,"\"NaN\\\"",null,"\\\\"])"},
        // Every spelling DuckDB reads, kept as the file had it inside JSON values.
        {"[nan,NAN,nAn,-nan,+NaN,inf,INF,-Inf,+inf,infinity,-INFINITY,+Infinity]",
         "[null,null,null,null,null,null,null,null,null,null,null,null]"},
        {R"({"v":{"x":[-inf,{"y":nan}]},"w":"nan"})", R"({"v":{"x":[null,{"y":null}]},"w":"nan"})"},
        // Words that only look alike, and numbers with signs, stay.
        {"[null,true,false,-1,+2,1e+5,-0.5E-3]", "[null,true,false,-1,+2,1e+5,-0.5E-3]"},
        {"[nanx,infinit,-Infinityy,in]", "[nanx,infinit,-Infinityy,in]"},
    };
    for (const auto& [input, expected] : cases) {
        // Feeding byte by byte shows that words split across pieces are still recognised.
        for (const bool bytewise : {false, true}) {
            // State is carried from one feed to the next, so each run needs a filter of its own.
            detail::FiniteJson filter;
            std::string out;
            const std::string_view text(input);
            if (bytewise) {
                for (char c : text) {
                    // The view covers one loop variable and is valid only during this call, so the
                    // filter has to copy whatever it holds back.
                    filter.feed(std::string_view(&c, 1), out);
                }
            } else {
                filter.feed(text, out);
            }
            // Needed for a word that ends with the input: after a bare -Infinity no further byte
            // shows that the word is complete and not the start of a longer one such as
            // -Infinityy, which must stay.
            filter.finish(out);
            EXPECT_EQ(out, expected) << input << (bytewise ? " (bytewise)" : "");
        }
    }
}

}  // namespace
}  // namespace korvelle::engine
