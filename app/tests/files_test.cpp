// Choosing data files (dialog, drop, recent entry), importing them, reloading, removing, sample.

#include "app/tests/harness.h"

namespace korvelle::app::testkit {
namespace {

const std::string kNotData = "Choose CSV, TSV, JSON, NDJSON, JSONL or Parquet files.";

// GoogleTest builds a new fixture for each test, so each starts with its own scratch folder, app
// and empty library. Deriving from `Harness` lets the tests use `call`, `dialogs` and `shell`
// directly.
struct Files : ::testing::Test, Harness {
    // `rows` does not count the header: 2 gives "id,label", "0,row0" and "1,row1". A second call
    // with the same name overwrites the file, which the reload test relies on.
    std::filesystem::path csv(const std::string& name, int rows = 2) {
        std::string text = "id,label\n";
        for (int i = 0; i < rows; ++i) {
            text += std::to_string(i) + ",row" + std::to_string(i) + "\n";
        }
        return write_file(dir.path() / "files" / name, text);
    }

    // `tables` is a session command and makes the session when there is none, so a check that no
    // session exists has to come before this helper.
    std::vector<std::string> table_names() {
        auto listing = call("tables");
        EXPECT_TRUE(listing.ok) << listing.payload;
        std::vector<std::string> names;
        for (const auto& table : nlohmann::json::parse(listing.payload)) {
            names.push_back(table["name"]);
        }
        return names;
    }

    std::vector<std::string> recent_names() {
        auto index = call("library_index");
        EXPECT_TRUE(index.ok) << index.payload;
        return nlohmann::json::parse(index.payload)["recent"].get<std::vector<std::string>>();
    }

    // The names are matched by position with the files pending from the last pick; the call itself
    // carries no paths.
    Outcome import(const std::vector<std::string>& names, bool remember) {
        nlohmann::json args = {{"names", names}, {"remember", remember}};
        return call("import_files", args.dump());
    }
};

TEST_F(Files, PickedInTheDialogThenImported) {
    // A script answers one dialog. A pick with nothing scripted counts as cancelled, so each
    // `pick_files` that should find files needs its own script.
    dialogs.script_open({csv("a.csv"), write_file(dir.path() / "files" / "b.tsv", "x\ty\n1\t2\n")});
    EXPECT_EQ(call("pick_files", R"({"dropped":false})"), ok(R"(["a.csv","b.tsv"])"));
    auto shown = dialogs.requests();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].save);
    EXPECT_TRUE(shown[0].multiple);
    EXPECT_EQ(shown[0].filter.label, "Data files");
    EXPECT_EQ(shown[0].filter.extensions,
              (std::vector<std::string>{"csv", "tsv", "json", "jsonl", "ndjson", "parquet"}));
    EXPECT_FALSE(has_session());  // picking never makes the session

    EXPECT_EQ(import({"a", "b"}, false), ok("true"));
    auto listing = nlohmann::json::parse(call("tables").payload);
    ASSERT_EQ(listing.size(), 2u);
    // The kinds follow the order of the pick: `a` took the first file, the CSV, and `b` the
    // second.
    EXPECT_EQ(listing[0]["kind"], "CSV");
    EXPECT_EQ(listing[1]["kind"], "TSV");
    EXPECT_FALSE(std::filesystem::exists(library_file()));  // not remembered
}

TEST_F(Files, ImportTakesThePendingFilesEvenWhenRefused) {
    dialogs.script_open({csv("a.csv"), csv("b.csv"), csv("c.csv")});
    ASSERT_TRUE(call("pick_files", R"({"dropped":false})").ok);
    EXPECT_EQ(import({"a", "b"}, false), error("Select files first."));
    // The count is right this time, but the refused call before it has already taken the three
    // pending files.
    EXPECT_EQ(import({"a", "b", "c"}, false), error("Select files first."));

    // A batch fails as a whole: neither table exists, and the files must be picked again.
    dialogs.script_open({csv("a.csv"), csv("b.csv")});
    ASSERT_TRUE(call("pick_files", R"({"dropped":false})").ok);
    // The first `x` is valid alone and only the second clashes, so the empty table list shows that
    // the first was undone. `remember` is true, yet a failed batch leaves no library file.
    auto twice = import({"x", "x"}, true);
    EXPECT_FALSE(twice.ok);
    EXPECT_TRUE(table_names().empty());
    EXPECT_FALSE(std::filesystem::exists(library_file()));
    EXPECT_EQ(import({"x", "y"}, false), error("Select files first."));

    dialogs.script_open({csv("bad.csv")});
    ASSERT_TRUE(call("pick_files", R"({"dropped":false})").ok);
    EXPECT_EQ(import({"Bad"}, false), error("Invalid table name."));
}

TEST_F(Files, ACancelledDialogEmptiesThePendingList) {
    dialogs.script_open({csv("a.csv")});
    ASSERT_TRUE(call("pick_files", R"({"dropped":false})").ok);
    // Cancelling is not an error: the pick succeeds with no files, and that empty list replaces
    // `a.csv`.
    EXPECT_EQ(call("pick_files", R"({"dropped":false})"), ok("[]"));  // nothing scripted
    EXPECT_EQ(import({"a"}, false), error("Select files first."));
}

TEST_F(Files, DroppedFilesAreTakenOnceAndAFailedPickKeepsThePendingList) {
    dialogs.script_open({csv("keep.csv")});
    ASSERT_TRUE(call("pick_files", R"({"dropped":false})").ok);

    // The folder has an accepted extension, so it can only be refused for being a folder. It sits
    // between two good files to show that one bad path refuses the whole drop.
    std::filesystem::create_directories(dir.path() / "files" / "folder.csv");
    shell.drop({csv("one.csv"), dir.path() / "files" / "folder.csv", csv("two.csv")});
    EXPECT_EQ(call("pick_files", R"({"dropped":true})"), error(kNotData));
    EXPECT_EQ(call("pick_files", R"({"dropped":true})"), ok("[]"));    // the drop is gone
    EXPECT_EQ(import({"keep"}, false), error("Select files first."));  // emptied by the last pick

    dialogs.script_open({csv("keep.csv")});
    ASSERT_TRUE(call("pick_files", R"({"dropped":false})").ok);
    // The path names a data file but nothing is there. Only the failure is checked, and the point
    // is the next line: a failed pick must not replace what was pending.
    shell.drop({dir.path() / "files" / "missing.csv"});
    EXPECT_FALSE(call("pick_files", R"({"dropped":true})").ok);
    EXPECT_EQ(import({"keep"}, false), ok("true"));  // the earlier pick survived

    shell.drop({csv("three.csv"), csv("four.csv")});
    EXPECT_EQ(call("pick_files", R"({"dropped":true})"), ok(R"(["three.csv","four.csv"])"));
    EXPECT_TRUE(dialogs.requests().size() == 2u);  // no dialog for drops
}

TEST_F(Files, RememberedFilesBecomeRecentEntries) {
    EXPECT_EQ(call("pick_files", R"({"dropped":false,"recent":0})"),
              error("Choose a recent file."));  // no library file yet

    dialogs.script_open({csv("a.csv"), csv("b.csv"), csv("c.csv")});
    ASSERT_TRUE(call("pick_files", R"({"dropped":false})").ok);
    EXPECT_EQ(import({"a", "b", "c"}, true), ok("true"));
    // The files of a batch go to the front one after another, so a, b, c ends up with the last one
    // first.
    EXPECT_EQ(recent_names(), (std::vector<std::string>{"c.csv", "b.csv", "a.csv"}));

    // A recent entry opens alone: no dialog, and dropped paths stay for later.
    shell.drop({csv("dropped.csv")});
    auto dialogs_before = dialogs.requests().size();
    // Entries count from 0 in the listed order c, b, a, so 1 is `b.csv`. Below, 3 is one past the
    // end and is refused like an entry of an empty library.
    EXPECT_EQ(call("pick_files", R"({"dropped":true,"recent":1})"), ok(R"(["b.csv"])"));
    EXPECT_EQ(dialogs.requests().size(), dialogs_before);
    EXPECT_EQ(call("pick_files", R"({"dropped":false,"recent":3})"),
              error("Choose a recent file."));
    EXPECT_EQ(import({"again"}, true), ok("true"));  // the failed pick kept b.csv pending
    // `b.csv` was listed already, so it moves to the front and is not added twice: c, b, a becomes
    // b, c, a.
    EXPECT_EQ(recent_names(), (std::vector<std::string>{"b.csv", "c.csv", "a.csv"}));
    EXPECT_EQ(call("pick_files", R"({"dropped":true})"), ok(R"(["dropped.csv"])"));

    // A vanished recent file answers the error and stays listed.
    std::filesystem::remove(dir.path() / "files" / "a.csv");
    EXPECT_FALSE(call("pick_files", R"({"dropped":false,"recent":2})").ok);
    EXPECT_EQ(recent_names().size(), 3u);

    // At most twelve entries, the oldest going first.
    for (int i = 0; i < 12; ++i) {
        // Three entries are listed before the loop and twelve are added. Of those fifteen the
        // three old ones fall off, which leaves n0 as the oldest.
        dialogs.script_open({csv("n" + std::to_string(i) + ".csv")});
        ASSERT_TRUE(call("pick_files", R"({"dropped":false})").ok);
        ASSERT_EQ(import({"n" + std::to_string(i)}, true), ok("true"));
    }
    auto recent = recent_names();
    ASSERT_EQ(recent.size(), 12u);
    EXPECT_EQ(recent.front(), "n11.csv");
    EXPECT_EQ(recent.back(), "n0.csv");
}

TEST_F(Files, AFailureToRememberKeepsTheTablesAndAnswersFalse) {
    write_file(library_file(), "not a library");
    dialogs.script_open({csv("a.csv")});
    ASSERT_TRUE(call("pick_files", R"({"dropped":false})").ok);
    // The import itself succeeded, so the answer is not an error; its value tells whether the
    // files were also remembered. The unreadable library is left as it was, not replaced by a new
    // one.
    EXPECT_EQ(import({"a"}, true), ok("false"));
    EXPECT_EQ(table_names(), std::vector<std::string>{"a"});
    EXPECT_EQ(read_file(library_file()), "not a library");
}

TEST_F(Files, TablesAreReloadedAndRemoved) {
    dialogs.script_open({csv("a.csv", 2)});
    ASSERT_TRUE(call("pick_files", R"({"dropped":false})").ok);
    ASSERT_EQ(import({"a"}, false), ok("true"));
    // The file on disk grows from 2 rows to 5 under the same path, so the count of 5 shows that
    // the reload read the file again.
    csv("a.csv", 5);
    EXPECT_EQ(call("update_table", R"({"name":"a","reload":true})"), ok("null"));
    EXPECT_EQ(call("count_rows", R"({"name":"a"})"), ok("5"));
    EXPECT_EQ(call("update_table", R"({"name":"a","reload":false})"), ok("null"));
    EXPECT_TRUE(table_names().empty());
    EXPECT_EQ(call("update_table", R"({"name":"a","reload":false})"),
              error("Select an imported table."));
    // The form of the name is checked before the table is looked up, so a capital letter gives a
    // different answer from an unknown table.
    EXPECT_EQ(call("update_table", R"({"name":"Bad","reload":false})"),
              error("Invalid table name."));

    EXPECT_EQ(call("load_sample"), ok("null"));
    // Sample tables have no file behind them, so they do not count as imported even though they
    // are listed.
    EXPECT_EQ(call("update_table", R"({"name":"customers","reload":true})"),
              error("Select an imported table."));
    // A second load clashes with the tables of the first and must leave them in place. The wording
    // may vary, so only the table's name is looked for.
    auto again = call("load_sample");
    EXPECT_FALSE(again.ok);
    EXPECT_NE(again.payload.find("customers"), std::string::npos) << again.payload;
    EXPECT_EQ(table_names(), (std::vector<std::string>{"customers", "orders"}));
}

}  // namespace
}  // namespace korvelle::app::testkit
