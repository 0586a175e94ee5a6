// The result export and the SQL text files, each behind its native dialog.

#include <sys/stat.h>

#include "app/tests/harness.h"

namespace korvelle::app::testkit {
namespace {

// One message answers for three refusals in the cases below: too many characters, far too many
// bytes, and a NUL byte in the text.
const std::string kTooLong = "Choose a UTF-8 SQL file up to 100,000 characters.";

// Repeats whole units, whatever their size in bytes: 60 times "é" is 60 characters but 120 bytes.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

// Looks at the folder's direct entries only and matches the prefix alone, which is wider than
// `is_temporary_name`: any leftover that starts with ".tmp" counts.
bool has_temporary_file(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".tmp")) {
            return true;
        }
    }
    return false;
}

TEST(Export, TheDialogComesFirstAndExistingFilesAreKept) {
    Harness h;
    // No answer was scripted, so the dialog counts as cancelled, which is a plain false and not an
    // error.
    EXPECT_EQ(h.call("export_result", R"({"format":"CSV"})"), ok("false"));  // cancelled
    EXPECT_FALSE(h.has_session());
    auto shown = h.dialogs.requests();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].save);
    EXPECT_EQ(shown[0].proposed_name, "result.csv");
    EXPECT_EQ(shown[0].filter.label, "csv");
    EXPECT_EQ(shown[0].filter.extensions, std::vector<std::string>{"csv"});

    auto out = h.dir.path() / "out.parquet";
    // The destination is scripted although the export must fail: the dialog opens before the
    // absence of a result is noticed, as the proposed name checked afterwards proves.
    h.dialogs.script_save(out);
    EXPECT_EQ(h.call("export_result", R"({"format":{"Parquet":null}})"),
              error("Run a query first."));
    EXPECT_EQ(h.dialogs.requests().back().proposed_name, "result.parquet");

    ASSERT_TRUE(h.call("run_query", run_args("select 1 as a, 'x' as b", 1)).ok);
    h.dialogs.script_save(h.dir.path() / "out.json");
    EXPECT_EQ(h.call("export_result", R"({"format":"JSON"})"), ok("true"));
    // Both sides are parsed, so spacing and key order in the exported file don't matter.
    EXPECT_EQ(nlohmann::json::parse(read_file(h.dir.path() / "out.json")),
              nlohmann::json::parse(R"([{"a":1,"b":"x"}])"));

    write_file(h.dir.path() / "taken.csv", "keep me");
    h.dialogs.script_save(h.dir.path() / "taken.csv");
    EXPECT_EQ(h.call("export_result", R"({"format":"CSV"})"),
              error("Choose a new filename. Existing files are protected."));
    EXPECT_EQ(read_file(h.dir.path() / "taken.csv"), "keep me");

    EXPECT_FALSE(h.call("export_result", R"({"format":"csv"})").ok);  // refused before the dialog
    // Four calls reached the dialog: the cancelled CSV, Parquet, JSON, and the CSV aimed at
    // taken.csv. The lowercase "csv" must not add a fifth.
    EXPECT_EQ(h.dialogs.requests().size(), 4u);
}

// Inheriting the harness lets each test use `dialogs`, `dir` and `call` directly. The test
// framework builds a new fixture for each test, so counts of dialog requests start at zero.
struct SqlFiles : ::testing::Test, Harness {
    Outcome read(const std::filesystem::path& path) {
        dialogs.script_open({path});
        return call("read_sql");
    }
    Outcome write(const std::filesystem::path& path, std::string_view sql) {
        dialogs.script_save(path);
        // Dumping through the JSON library escapes quotes, line ends and NUL bytes, so they reach
        // the command intact. The text must be valid UTF-8, since `dump` throws on anything else.
        nlohmann::json args = {{"sql", std::string(sql)}};
        return call("write_sql", args.dump());
    }
    std::filesystem::path file(const std::string& name, std::string_view text) {
        return write_file(dir.path() / "sql" / name, text);
    }
};

TEST_F(SqlFiles, ReadingGivesATabTitledByTheFileName) {
    EXPECT_EQ(call("read_sql"), ok("null"));  // cancelled
    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(dialogs.requests()[0].filter.label, "SQL");
    EXPECT_EQ(dialogs.requests()[0].filter.extensions, std::vector<std::string>{"sql"});
    EXPECT_FALSE(dialogs.requests()[0].multiple);

    EXPECT_EQ(read(file("QUERY.SQL", "select 1\r\n")),
              ok(R"({"title":"QUERY.SQL","sql":"select 1\r\n"})"));
    // A bare ".sql" is accepted, although the standard library's `extension()` is empty for such a
    // name. An empty file is an empty text, not a failure.
    EXPECT_EQ(read(file(".sql", "")), ok(R"({"title":".sql","sql":""})"));
    // The title keeps the first 60 of the 70 characters, so the ending is cut off as well. Those
    // 60 take 120 bytes, which shows that the cut counts characters and never splits one.
    std::string long_name = repeat("é", 66) + ".sql";  // 70 characters
    EXPECT_EQ(read(file(long_name, "x")).payload,
              R"({"title":")" + repeat("é", 60) + R"(","sql":"x"})");

    for (const char* name : {"report.sql.txt", "notes.sqlite", "sql"}) {
        EXPECT_EQ(read(file(name, "select 1")), error("Choose a SQL file.")) << name;
    }
    // The name ends correctly here, so it is the kind of entry that gets refused. A path with
    // nothing behind it gets the same answer.
    std::filesystem::create_directories(dir.path() / "sql" / "folder.sql");
    EXPECT_EQ(read(dir.path() / "sql" / "folder.sql"), error("Choose a SQL file."));
    EXPECT_EQ(read(dir.path() / "sql" / "missing.sql"), error("Choose a SQL file."));
}

TEST_F(SqlFiles, ReadingChecksTheTextLimits) {
    struct Case {
        std::string text;
        std::string expected_error;  // empty: accepted
    };
    // The limit counts UTF-16 units, not bytes: 50,000 four-byte characters are 200,000 bytes but
    // exactly 100,000 units and pass, while one more makes 100,002. The NUL case passes its
    // length, 9, because the literal would otherwise end at the NUL. In the last case the text
    // before the cut is already over the limit, so its answer shows that UTF-8 validity is checked
    // before length.
    const Case cases[] = {
        {repeat("a", 100'000), ""},
        {repeat("a", 100'001), kTooLong},
        {repeat("\xF0\x9F\x98\x80", 50'000), ""},  // two UTF-16 units each
        {repeat("\xF0\x9F\x98\x80", 50'001), kTooLong},
        {repeat("a", 1'000'000), kTooLong},
        {std::string("select\0 1", 9), kTooLong},
        {"select '\xff'", "stream did not contain valid UTF-8"},
        // Byte 400,001 cuts a three-byte character: the cut text is not valid UTF-8.
        {repeat("a", 400'000) + "\xE2\x82\xAC" + "tail", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto answer = read(file("limit.sql", c.text));
        if (c.expected_error.empty()) {
            // Stops the test here on a refusal, whose payload is a plain message that the JSON
            // parser would throw on. The cut keeps a failure report from printing 100,000
            // characters.
            ASSERT_TRUE(answer.ok) << answer.payload.substr(0, 80);
            EXPECT_EQ(nlohmann::json::parse(answer.payload)["sql"], c.text);
        } else {
            EXPECT_EQ(answer, error(c.expected_error)) << c.text.size();
        }
    }
}

// Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. The
// name is acceptable, so only a check of the file's kind can refuse it.
TEST_F(SqlFiles, ReadingAFifoDoesNotHang) {
    auto fifo = dir.path() / "sql" / "pipe.sql";
    // `mkfifo` does not create missing parent folders, so this must come first.
    std::filesystem::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read(fifo), error("Choose a SQL file."));
}

TEST_F(SqlFiles, WritingSavesTheExactBytesAsANewOwnerOnlyFile) {
    EXPECT_EQ(call("write_sql", R"({"sql":"select 1"})"), ok("false"));  // cancelled
    EXPECT_EQ(dialogs.requests()[0].proposed_name, "query.sql");
    EXPECT_EQ(dialogs.requests()[0].filter.label, "sql");

    std::string text = "\xEF\xBB\xBFselect 1\r\nfrom x\r\n";
    auto saved = dir.path() / "saved.sql";
    EXPECT_EQ(write(saved, text), ok("true"));
    EXPECT_EQ(read_file(saved), text);
    // The mask leaves the nine read, write and execute bits, so the comparison demands exactly
    // 0600.
    EXPECT_EQ(std::filesystem::status(saved).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(write(dir.path() / "empty.sql", ""), ok("true"));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty.sql"), 0u);

    // Never over an existing file, and no temporary file is left behind.
    auto answer = write(saved, "other");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "File exists");
    // The first text must survive the refused second write unchanged.
    EXPECT_EQ(read_file(saved), text);
    EXPECT_FALSE(has_temporary_file(dir.path()));

    // The limit is checked after the dialog, and nothing is created.
    EXPECT_EQ(write(dir.path() / "big.sql", repeat("a", 100'001)),
              error("SQL exceeds the editor limit."));
    // The explicit length keeps the NUL and the "b" after it; without it the string would be just
    // "a" and be accepted.
    EXPECT_EQ(write(dir.path() / "nul.sql", std::string("a\0b", 3)),
              error("SQL exceeds the editor limit."));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "big.sql"));
    // The text itself is acceptable, so the relative path is the reason for this refusal.
    EXPECT_EQ(write("relative.sql", "select 1"), error("Invalid folder."));
}

}  // namespace
}  // namespace korvelle::app::testkit
