// The library file's JSON form: the exact bytes written, what the reader accepts and refuses, and
// the records that cross to and from the page.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "library/format.h"
#include "library/library.h"

namespace korvelle::library {
namespace {

using namespace std::string_literals;

// The active index and the flag differ from their defaults, so a value that was never written or
// read shows up as a difference. The sources are listed out of key order to make sorting visible.
Workspace sample_workspace() {
    Workspace workspace;
    workspace.editor.tabs = {{"Query 1", "select 1"}, {"Query 2", "select 2"}};
    workspace.editor.active = 1;
    workspace.sources = {{"sales", "/data/sales.csv"}, {"orders", "/data/o.parquet"}};
    workspace.sample = true;
    return workspace;
}

// Empty containers are written out rather than left away, because the reader demands all three
// library fields.
TEST(Serialize, EmptyLibrary) {
    EXPECT_EQ(format::serialize(Library{}).value(),
              R"({"queries":{},"workspaces":{},"recent":[]})");
}

// Record fields come in a fixed order and map entries in byte order: `B` is 0x42, `a` 0x61, `b`
// 0x62 and the accented letter starts with 0xC3, so it comes last. `ab` follows `a` as the longer
// of two with the same start. The recent list keeps the order given.
TEST(Serialize, KeyOrderAndByteOrderOfMaps) {
    Library library;
    library.queries = {{"b", "2"}, {"a", "1"}, {"ab", "3"}, {"B", "4"}, {"\xC3\xA9", "5"}};
    library.workspaces["w"] = sample_workspace();
    library.recent = {"/data/sales.csv", "/tmp/x"};
    EXPECT_EQ(format::serialize(library).value(),
              "{\"queries\":{\"B\":\"4\",\"a\":\"1\",\"ab\":\"3\",\"b\":\"2\",\"\xC3\xA9\":\"5\"},"
              "\"workspaces\":{\"w\":{\"editor\":{\"tabs\":[{\"title\":\"Query 1\",\"sql\":"
              "\"select 1\"},{\"title\":\"Query 2\",\"sql\":\"select 2\"}],\"active\":1},"
              "\"sources\":{\"orders\":\"/data/o.parquet\",\"sales\":\"/data/sales.csv\"},"
              "\"sample\":true}},\"recent\":[\"/data/sales.csv\",\"/tmp/x\"]}");
}

TEST(Serialize, StringEscaping) {
    Library library;
    // The `s` suffix takes the length from the literal; a plain C string would end at the embedded
    // NUL and lose the rest of the test.
    library.queries["q"] = "a\"b\\c/d\n\t\r\b\f\x01\x1f\x7f\0 caf\xC3\xA9 \xF0\x9F\x98\x80"s;
    EXPECT_EQ(format::serialize(library).value(),
              "{\"queries\":{\"q\":\"a\\\"b\\\\c/d\\n\\t\\r\\b\\f\\u0001\\u001f\x7f\\u0000 "
              "caf\xC3\xA9 \xF0\x9F\x98\x80\"},\"workspaces\":{},\"recent\":[]}");
}

// Writing refuses such a path instead of replacing the bad bytes, since a replaced path would name
// another file. 0xFF can never occur in UTF-8.
TEST(Serialize, RefusesPathsThatAreNotUtf8) {
    Library recent;
    recent.recent = {"/data/\xFF.csv"};
    EXPECT_EQ(format::serialize(recent).error(), "path contains invalid UTF-8 characters");

    // The same rule for the source files of a workspace. 0xC3 opens a two-byte character, but `(`
    // is not a continuation byte.
    Library source;
    Workspace workspace = sample_workspace();
    workspace.sources["t"] = "/data/\xC3(.csv";
    source.workspaces["w"] = workspace;
    EXPECT_EQ(format::serialize(source).error(), "path contains invalid UTF-8 characters");
}

// Covers values that an editor of the data might be tempted to tidy: a NUL inside SQL, a name with
// outer spaces, an empty query, a tab without title or text, and a path listed twice. The reader
// has to hand all of them back unchanged.
TEST(Parse, RoundTripsWhatItWrites) {
    Library library;
    library.queries = {{"q", "select '\0\n\"'"s}, {" spaced ", ""}};
    library.workspaces["w"] = sample_workspace();
    library.workspaces["v"] = Workspace{{{{"", ""}}, 0}, {}, false};
    library.recent = {"/a", "/a", "/b/c d.csv"};
    const std::string text = format::serialize(library).value();
    const auto parsed = format::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, library);
    EXPECT_EQ(format::serialize(*parsed).value(), text);
}

// The same one-tab editor that `AcceptedForms` expects, so it can be spliced in wherever another
// part of the text is under test.
constexpr const char* kEditorJson = R"({"tabs":[{"title":"T","sql":"S"}],"active":0})";

// The argument is pasted in as raw text, neither checked nor escaped. Callers use this to insert
// broken JSON, or even a further map entry after the first value.
std::string library_with_workspace(const std::string& workspace) {
    return std::string(R"({"queries":{},"workspaces":{"w":)") + workspace + R"(},"recent":[]})";
}

// The sources and the flag around the editor are valid, so a refusal can only come from the editor
// text.
std::string library_with_editor(const std::string& editor) {
    return library_with_workspace(R"({"editor":)" + editor + R"(,"sources":{},"sample":false})");
}

// Each text is a different spelling of one and the same library. A record may be an object with
// its fields in any order or an array with them in declared order, and the two forms may be mixed
// from level to level.
TEST(Parse, AcceptedForms) {
    Library expected;
    // Sources and flag stay at their defaults, which lets the repeated-key case show leftovers of
    // the earlier value.
    expected.workspaces["w"].editor = {{{"T", "S"}}, 0};
    struct Case {
        const char* what;
        std::string text;
    };
    // In the array forms the maps stay objects; only records may change shape. The `queries` key
    // inside an editor is unknown there and skipped, although it is a field of the library. In the
    // repeated-key case the second `w` must start from a fresh workspace: otherwise its tab would
    // be appended after the old one, giving two tabs.
    const std::vector<Case> cases = {
        {"object form", library_with_editor(kEditorJson)},
        {"white space everywhere",
         " \n{ \"queries\" : { } ,\r\n\t\"workspaces\":{\"w\":{\"editor\":{\"tabs\":[ {\"title\":"
         "\"T\",\"sql\":\"S\"} ],\"active\":0},\"sources\":{},\"sample\":false}},\"recent\":[ ]}"
         " \r\n\t "},
        {"keys in another order",
         R"({"recent":[],"workspaces":{"w":{"sample":false,"sources":{},"editor":{"active":0,)"
         R"("tabs":[{"sql":"S","title":"T"}]}}},"queries":{}})"},
        {"library as an array", R"([{},{"w":{"editor":)" + std::string(kEditorJson) +
                                    R"(,"sources":{},"sample":false}},[]])"},
        {"workspace as an array",
         library_with_workspace(std::string("[") + kEditorJson + ",{},false]")},
        {"editor as an array", library_with_editor(R"([[{"title":"T","sql":"S"}],0])")},
        {"tab as an array", library_with_editor(R"({"tabs":[["T","S"]],"active":0})")},
        {"all arrays", R"([{},{"w":[[[["T","S"]],0],{},false]},[]])"},
        {"unknown keys with any values",
         R"({"x":[1,{"y":null}],"queries":{},"workspaces":{"w":{"editor":{"tabs":[{"title":"T",)"
         R"("sql":"S","z":-1.5e3}],"active":0,"queries":{}},"sources":{},"sample":false,)"
         R"("more":true}},"recent":[],"version":2})"},
        {"a repeated map key keeps the last value",
         library_with_workspace(R"({"editor":{"tabs":[{"title":"old","sql":"old"}],"active":0},)"
                                R"("sources":{"t":"/x"},"sample":true},"w":{"editor":)" +
                                std::string(kEditorJson) + R"(,"sources":{},"sample":false})")},
        {"escapes",
         library_with_editor(R"({"tabs":[{"title":"\u0054","sql":"\u0053"}],"active":0})")},
    };
    for (const auto& c : cases) {
        const auto parsed = format::parse(c.text);
        // Stops the test here, as the next line dereferences the result.
        ASSERT_TRUE(parsed) << c.what;
        EXPECT_EQ(*parsed, expected) << c.what;
    }
}

// Looks at single values instead of whole libraries. The query `q` is given twice and the second
// text wins; a repeated record field, by contrast, is refused.
TEST(Parse, ReadsFieldValues) {
    const auto parsed = format::parse(
        R"({"queries":{"q":"a","q":"select \"x\"\n\u00e9\ud83d\ude00"},"workspaces":{},)"
        R"("recent":["/b","/a","/b"]})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->queries.at("q"), "select \"x\"\n\xC3\xA9\xF0\x9F\x98\x80");
    // Order and duplicates survive, since the reader appends each path as it comes; only
    // `Library::remember` removes equal ones.
    EXPECT_EQ(parsed->recent, (std::vector<std::filesystem::path>{"/b", "/a", "/b"}));

    // This is 2^64 - 1, the largest value the field can hold. It parses although there is just one
    // tab, because the index is compared with the tab count only in `Editor::validate`.
    const auto big = format::parse(
        library_with_editor(R"({"tabs":[{"title":"T","sql":"S"}],"active":18446744073709551615})"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->workspaces.at("w").editor.active, UINT64_MAX);
}

TEST(Parse, Refusals) {
    const std::string good = library_with_editor(kEditorJson);
    // Shows that the base text is accepted, so the cases built from it by adding or cutting
    // characters fail because of that change.
    ASSERT_TRUE(format::parse(good));
    struct Case {
        const char* what;
        std::string text;
    };
    // The index must arrive as an unsigned integer. The JSON library reports `0.0` and `1e0` as
    // floating point, `-0` as a signed integer, and 2^64 as floating point because it no longer
    // fits 64 bits, so each is refused whatever its numeric value. Arrays of two or four elements
    // for the three library fields fail by count, and an object lacking a field fails when it
    // closes.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"white space only", " \n\t"},
        {"empty object", "{}"},
        {"null", "null"},
        {"byte-order mark", "\xEF\xBB\xBF" + good},
        {"second value", good + "{}"},
        {"trailing character", good + " x"},
        {"trailing NUL", good + std::string(1, '\0')},
        {"NUL before garbage", good + "\0garbage"s},
        {"truncated", good.substr(0, good.size() - 1)},
        {"library array of two", R"([{},{}])"},
        {"library array of four", R"([{},{},[],[]])"},
        {"repeated library field", R"({"queries":{},"queries":{},"workspaces":{},"recent":[]})"},
        {"repeated tab field",
         library_with_editor(R"({"tabs":[{"title":"T","sql":"S","title":"U"}],"active":0})")},
        {"workspace without sample",
         library_with_workspace(R"({"editor":)" + std::string(kEditorJson) + R"(,"sources":{}})")},
        {"editor without active", library_with_editor(R"({"tabs":[]})")},
        {"tab array of one", library_with_editor(R"({"tabs":[["T"]],"active":0})")},
        {"tab array of three", library_with_editor(R"({"tabs":[["T","S","X"]],"active":0})")},
        {"active fraction", library_with_editor(R"({"tabs":[["T","S"]],"active":0.5})")},
        {"active 0.0", library_with_editor(R"({"tabs":[["T","S"]],"active":0.0})")},
        {"active exponent", library_with_editor(R"({"tabs":[["T","S"]],"active":1e0})")},
        {"active negative", library_with_editor(R"({"tabs":[["T","S"]],"active":-1})")},
        {"active minus zero", library_with_editor(R"({"tabs":[["T","S"]],"active":-0})")},
        {"active 2^64",
         library_with_editor(R"({"tabs":[["T","S"]],"active":18446744073709551616})")},
        {"active string", library_with_editor(R"({"tabs":[["T","S"]],"active":"0"})")},
        {"active null", library_with_editor(R"({"tabs":[["T","S"]],"active":null})")},
        {"sample as number", library_with_workspace(R"([)" + std::string(kEditorJson) + ",{},0]")},
        {"sql as number", library_with_editor(R"({"tabs":[["T",1]],"active":0})")},
        {"path as number", R"({"queries":{},"workspaces":{},"recent":[1]})"},
        {"source as null",
         library_with_workspace(std::string("[") + kEditorJson + R"(,{"t":null},false])")},
        {"queries as array", R"({"queries":[],"workspaces":{},"recent":[]})"},
        {"recent as object", R"({"queries":{},"workspaces":{},"recent":{}})"},
        {"tabs as object", library_with_editor(R"({"tabs":{},"active":0})")},
        {"raw line feed in a string",
         "{\"queries\":{\"q\":\"a\nb\"},\"workspaces\":{},\"recent\":[]}"},
        {"raw control in a key", "{\"queries\":{\"q\x01\":\"a\"},\"workspaces\":{},\"recent\":[]}"},
        {"invalid UTF-8", "{\"queries\":{\"q\":\"\xC3\x28\"},\"workspaces\":{},\"recent\":[]}"},
        {"overlong UTF-8", "{\"queries\":{\"q\":\"\xC0\xAF\"},\"workspaces\":{},\"recent\":[]}"},
        {"encoded surrogate",
         "{\"queries\":{\"q\":\"\xED\xA0\x80\"},\"workspaces\":{},\"recent\":[]}"},
        {"lone surrogate escape", R"({"queries":{"q":"\ud800"},"workspaces":{},"recent":[]})"},
        {"bad escape", R"({"queries":{"q":"\x41"},"workspaces":{},"recent":[]})"},
        {"comment", "/* */" + good},
        {"single quotes", R"({'queries':{},'workspaces':{},'recent':[]})"},
    };
    for (const auto& c : cases) {
        // An expectation rather than an assertion, so one run reports every text that was wrongly
        // accepted.
        EXPECT_FALSE(format::parse(c.text)) << c.what;
    }
}

TEST(Parse, NestingIsCapped) {
    // Deep nesting inside an ignored key: allowed up to the cap, refused beyond, and a million
    // open brackets neither crash nor recurse.
    const auto nested = [](std::size_t depth) {
        // The depth counts only the brackets; the library object around them takes one more level.
        return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') +
               R"(,"queries":{},"workspaces":{},"recent":[]})";
    };
    // The outer object plus `kMaxDepth - 1` arrays fill the cap exactly. One more array finds
    // `kMaxDepth` levels already open and is refused.
    EXPECT_TRUE(format::parse(nested(format::kMaxDepth - 1)));
    EXPECT_FALSE(format::parse(nested(format::kMaxDepth)));
    // Refused at the second bracket: the first opens a library in array form, whose first element
    // must be the map of queries.
    EXPECT_FALSE(format::parse(std::string(1'000'000, '[')));
    // Here the syntax ends it early, as an opening brace must be followed by a key or a closing
    // brace.
    EXPECT_FALSE(format::parse(R"({"x":)" + std::string(1'000'000, '{')));
}

// Each part starts from a valid library and breaks one rule, except the one that checks which of
// two errors is reported.
TEST(Validate, QueriesFirstThenWorkspaces) {
    Library library;
    library.queries["ok"] = "select 1";
    library.workspaces["w"] = sample_workspace();
    EXPECT_TRUE(format::validate(library));

    Library bad_sql = library;
    // The explicit length is needed: built from the literal alone, the string would be empty and
    // pass.
    bad_sql.queries["q"] = std::string("\0", 1);
    EXPECT_EQ(format::validate(bad_sql).error(), "Invalid saved SQL.");

    Library long_sql = library;
    // One unit over the limit of 100,000. For ASCII text the UTF-16 length equals the byte count,
    // so removing one character below lands exactly on the limit, which is accepted.
    long_sql.queries["q"] = std::string(100'001, 'x');
    EXPECT_EQ(format::validate(long_sql).error(), "Invalid saved SQL.");
    long_sql.queries["q"].pop_back();
    EXPECT_TRUE(format::validate(long_sql));

    Library bad_name = library;
    // One byte over the 256 allowed. The SQL is empty and valid, so the error must come from the
    // name.
    bad_name.queries[std::string(257, 'a')] = "";
    EXPECT_EQ(format::validate(bad_name).error(), "Choose a short, non-empty name.");

    // Two faults at once: the query error is reported first, and the workspace error appears only
    // after the query is gone. An `Editor{}` has no tabs, and at least one is required.
    Library both = library;
    both.queries["q"] = std::string("\0", 1);
    both.workspaces["v"].editor = Editor{};
    EXPECT_EQ(format::validate(both).error(), "Invalid saved SQL.");
    both.queries.erase("q");
    EXPECT_EQ(format::validate(both).error(),
              "Invalid workspace. Save at most 32 tabs with up to 100,000 characters each.");
    // Repairs `v` first, which leaves the blank name as the only fault.
    both.workspaces["v"] = sample_workspace();
    both.workspaces[" "] = sample_workspace();
    EXPECT_EQ(format::validate(both).error(), "Choose a short, non-empty name.");

    // Neither recent nor sources nor sample are checked.
    Library unchecked = library;
    // Twenty entries exceed the twelve that `Library::remember` keeps, and all are empty. Neither
    // makes a file unreadable.
    unchecked.recent.assign(20, "");
    unchecked.workspaces["w"].sources[""] = "";
    EXPECT_TRUE(format::validate(unchecked));
}

// The page's editor may use the same object and array forms as the library file, but it reaches
// this reader as an already decoded JSON value.
TEST(EditorFromJson, AcceptsBothFormsAndIgnoresUnknownKeys) {
    const Editor expected{{{"T", "S"}}, 0};
    for (const char* text : {
             R"({"tabs":[{"title":"T","sql":"S"}],"active":0})",
             R"({"active":0,"tabs":[["T","S"]],"extra":null})",
             R"([[["T","S"]],0])",
             R"([[{"sql":"S","title":"T","x":1}],0])",
         }) {
        // The inputs must be well-formed, as this `parse` call throws on a syntax error.
        const auto editor = Editor::from_json(nlohmann::json::parse(text));
        ASSERT_TRUE(editor) << text << ": " << editor.error();
        EXPECT_EQ(*editor, expected) << text;
    }
    // Only the shape is read; the tab rule is the caller's.
    EXPECT_EQ(Editor::from_json(nlohmann::json::parse(R"({"tabs":[],"active":7})")).value(),
              (Editor{{}, 7}));
}

// The texts are compared whole because the caller passes them on inside its own error.
TEST(EditorFromJson, ReaderTexts) {
    struct Case {
        const char* json;
        const char* error;
    };
    // An array that is too short names the expected count, while one that is too long has a
    // different text. For the index, -1 is an integer out of range and gives `invalid value`,
    // whereas 1.5 and 2.0 are of the wrong type; 2.0 keeps its fraction in the message. The empty
    // tab lists are no fault here, since the tab rule is not applied.
    const std::vector<Case> cases = {
        {R"("x")", R"(invalid type: string "x", expected struct Editor)"},
        {R"(null)", "invalid type: null, expected struct Editor"},
        {R"(3)", "invalid type: integer `3`, expected struct Editor"},
        {R"([])", "invalid length 0, expected struct Editor with 2 elements"},
        {R"([[]])", "invalid length 1, expected struct Editor with 2 elements"},
        {R"([[],0,1])", "invalid length 3, expected fewer elements in array"},
        {R"({"active":0})", "missing field `tabs`"},
        {R"({"tabs":[]})", "missing field `active`"},
        {R"({"tabs":{},"active":0})", "invalid type: map, expected a sequence"},
        {R"({"tabs":[true],"active":0})", "invalid type: boolean `true`, expected struct Tab"},
        {R"({"tabs":[["T"]],"active":0})", "invalid length 1, expected struct Tab with 2 elements"},
        {R"({"tabs":[["T","S",""]],"active":0})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"tabs":[{"title":"T"}],"active":0})", "missing field `sql`"},
        {R"({"tabs":[{"title":1,"sql":"S"}],"active":0})",
         "invalid type: integer `1`, expected a string"},
        {R"({"tabs":[],"active":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"tabs":[],"active":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"tabs":[],"active":2.0})", "invalid type: floating point `2.0`, expected u64"},
        {R"({"tabs":[],"active":"0"})", R"(invalid type: string "0", expected u64)"},
        {R"({"tabs":[],"active":[]})", "invalid type: sequence, expected u64"},
    };
    for (const auto& c : cases) {
        const auto editor = Editor::from_json(nlohmann::json::parse(c.json));
        // Must stop on success, because `error()` may only be read when there is no value.
        ASSERT_FALSE(editor) << c.json;
        EXPECT_EQ(editor.error(), c.error) << c.json;
    }
}

// These strings go to the page, so field order and the absence of spaces are checked to the byte.
TEST(PageAnswers, CompactRecordsInFieldOrder) {
    // The real tab character in the SQL comes out as a backslash and `t`; in the raw literal those
    // are two characters.
    EXPECT_EQ((Tab{"a.sql", "select\t\"x\""}).to_json(),
              R"({"title":"a.sql","sql":"select\t\"x\""})");
    const Restored restored{{{{"T", "S"}, {"U", ""}}, 1}, {"a", "b"}, true};
    EXPECT_EQ(restored.to_json(),
              R"({"editor":{"tabs":[{"title":"T","sql":"S"},{"title":"U","sql":""}],"active":1},)"
              R"("missing":["a","b"],"sample":true})");
    // Default values are still written, so the page finds every key even when nothing was
    // restored.
    EXPECT_EQ((Restored{}).to_json(),
              R"({"editor":{"tabs":[],"active":0},"missing":[],"sample":false})");
    // The page always gets valid JSON, even from a file name that is not UTF-8.
    EXPECT_EQ((Tab{"x\xFF.sql", ""}).to_json(), "{\"title\":\"x\xEF\xBF\xBD.sql\",\"sql\":\"\"}");
    // A syntax check by the JSON library itself, independent of the strings spelled out above.
    EXPECT_TRUE(nlohmann::json::accept(restored.to_json()));
}

}  // namespace
}  // namespace korvelle::library
