/*
 * Checks how data files become tables in a DuckDB-backed session, from opening a file to reloading
 * and removing its table. A Source is opened by path, moved with a table name into a batch, and
 * handed to the session, which reads it and remembers the chosen path for later reloads. The
 * Import tests then look at four places where state could linger: the tables, the map of imported
 * paths, the session's temporary folder and this process's open descriptors. Files are built in a
 * Scratch folder, and expected messages are mostly compared as exact text, so rewording one in the
 * engine means changing it here too.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/session.h"
#include "engine/source.h"
#include "engine/tests/support.h"

namespace korvelle::engine {
namespace {

using testing::entries;
using testing::on_engine_stack;
using testing::open_session;
using testing::plain_duckdb;
using testing::Scratch;
using testing::write_file;

constexpr const char* kChoose = "Choose CSV, TSV, JSON, NDJSON, JSONL or Parquet files.";
constexpr const char* kMoved = "The selected file moved. Select it again.";

// Throws instead of using ASSERT_TRUE, because gtest's fatal assertions only work in functions
// returning void. GoogleTest reports an escaped exception as a test failure.
Source source_of(const std::filesystem::path& path) {
    auto source = Source::open(path);
    if (!source) {
        throw std::runtime_error(source.error());
    }
    // Dereferencing gives an lvalue inside the expected, so without the move this would ask for a
    // copy of the Source.
    return std::move(*source);
}

// Imports a batch of one, so single imports take the same route as larger ones. A path that can't
// be opened throws from source_of before the session is called, so the returned error always comes
// from import_files.
tl::expected<void, std::string> import_one(Session& session, const std::string& name,
                                           const std::filesystem::path& path) {
    std::vector<std::pair<std::string, Source>> files;
    files.emplace_back(name, source_of(path));
    return session.import_files(std::move(files));
}

// The query's rows as "a,b;c,d" text.
std::string rows_of(Session& session, const std::string& sql) {
    // A failed query comes back as text starting with "error: ", so a comparison with expected
    // rows fails and prints the engine's message.
    auto preview = session.run(sql);
    if (!preview) {
        return "error: " + preview.error();
    }
    std::string out;
    for (const Row& row : preview->rows) {
        if (!out.empty()) {
            out += ';';
        }
        for (std::size_t i = 0; i < row.size(); ++i) {
            // NULL is written as the word NULL, so it looks the same here as a text value of NULL.
            out += (i == 0 ? "" : ",") + row[i].value_or("NULL");
        }
    }
    return out;
}

// Whether the process holds a descriptor open on the file.
bool held_open(const std::filesystem::path& path) {
    // On Linux each entry here is a symlink to what the descriptor has open. The link shows the
    // resolved path, so the argument must be free of symlinks and dots to match.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        // A descriptor can vanish between the listing and this read. The error overload then gives
        // an empty path, which matches nothing, instead of throwing.
        if (std::filesystem::read_symlink(entry.path(), ignored) == path) {
            return true;
        }
    }
    return false;
}

TEST(Source, AcceptsRegularFilesWithTheSixExtensions) {
    Scratch scratch;
    // A directory with an accepted extension: the name alone would pass, so its refusal below
    // depends on the file type.
    std::filesystem::create_directory(scratch / "x.csv");
    for (const char* name : {"DATA.CSV", "x.Parquet", "a.tsv", "b.json", "c.jsonl", "d.ndjson",
                             ".csv", "x.csv.", "x.csv.gz", "x.txt", "noext"}) {
        // The names to be refused are created as well, so their refusal can't come from a missing
        // file.
        write_file(scratch / name, "a\n1\n");
    }
    for (const char* name : {"DATA.CSV", "x.Parquet", "a.tsv", "b.json", "c.jsonl", "d.ndjson"}) {
        auto source = Source::open(scratch / name);
        ASSERT_TRUE(source.has_value()) << name << ": " << source.error();
        EXPECT_EQ(source->name(), name);
        EXPECT_EQ(source->path(), scratch / name);
        EXPECT_GE(source->fd(), 0);
    }
    // The last dot decides: std::filesystem sees no extension in ".csv", only "." in "x.csv." and
    // ".gz" in "x.csv.gz".
    for (const char* name : {".csv", "x.csv.", "x.csv.gz", "x.txt", "noext", "x.csv"}) {
        auto source = Source::open(scratch / name);
        ASSERT_FALSE(source.has_value()) << name;
        EXPECT_EQ(source.error(), kChoose) << name;
    }
    // A device that exists and opens, but is not a regular file and has no extension.
    EXPECT_EQ(Source::open_canonical("/dev/null").error(), kChoose);
    auto missing = Source::open(scratch / "missing.csv");
    ASSERT_FALSE(missing.has_value());
    // The system's text for ENOENT: a missing file with a good extension reports the real cause,
    // not the advice on file types.
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Source, CanonicalPathsAndReopen) {
    Scratch scratch;
    std::filesystem::create_directory(scratch / "real");
    write_file(scratch / "real" / "data.csv", "a\n1\n");
    std::filesystem::create_symlink(scratch / "real" / "data.csv", scratch / "link.csv");
    std::filesystem::create_directory_symlink(scratch / "real", scratch / "folder");

    auto through_link = Source::open(scratch / "link.csv");
    ASSERT_TRUE(through_link.has_value()) << through_link.error();
    // The target's path is kept, not the link's. These comparisons also need the Scratch path
    // itself to be canonical.
    EXPECT_EQ(through_link->path(), scratch / "real" / "data.csv");
    auto dotted = Source::open(scratch / "real" / ".." / "real" / "." / "data.csv");
    ASSERT_TRUE(dotted.has_value());
    EXPECT_EQ(dotted->path(), scratch / "real" / "data.csv");

    const std::string real = (scratch / "real" / "data.csv").string();
    EXPECT_TRUE(Source::reopen(real).has_value());
    // A doubled slash and a single dot can't lead to another file, so reopen accepts them, unlike
    // the ".." in the list below.
    EXPECT_TRUE(Source::reopen(scratch.path().string() + "//real/./data.csv").has_value());
    // Apart from the empty and the missing path, these could still lead to a file, but not by a
    // direct absolute path: one is relative, two pass through symlinks and one uses "..". A
    // missing file keeps the system's message, so it can be told from a moved one.
    const std::pair<std::string, std::string> refused[] = {
        {"real/data.csv", kMoved},
        {"", kMoved},
        {(scratch / "link.csv").string(), kMoved},
        {(scratch / "folder" / "data.csv").string(), kMoved},
        {(scratch / "real" / ".." / "real" / "data.csv").string(), kMoved},
        {(scratch / "gone.csv").string(), "No such file or directory"},
    };
    for (const auto& [path, message] : refused) {
        auto source = Source::reopen(path);
        ASSERT_FALSE(source.has_value()) << path;
        EXPECT_EQ(source.error(), message) << path;
    }
}

TEST(Import, EveryFormatBecomesATable) {
    // An ASSERT that fails inside this lambda returns from the lambda only, so code placed after
    // the call in the test body would still run.
    on_engine_stack([] {
        Scratch scratch;
        write_file(scratch / "people.CSV", "id,name\n1,Ann\n2,Bo\n");
        write_file(scratch / "people.tsv", "id\tname\n1\tAnn\n2\tBo\n");
        write_file(scratch / "people.json", R"([{"id":1,"name":"Ann"},{"id":2,"name":"Bo"}])");
        write_file(scratch / "people.jsonl",
                   "{\"id\":1,\"name\":\"Ann\"}\n{\"id\":2,\"name\":\"Bo\"}\n");
        write_file(scratch / "people.ndjson",
                   "{\"id\":1,\"name\":\"Ann\"}\n{\"id\":2,\"name\":\"Bo\"}\n");
        // Parquet is binary, so DuckDB writes the file itself. The expected "2" is the row count
        // that COPY reports.
        ASSERT_EQ(plain_duckdb(fmt::format(
                      "COPY (SELECT * FROM (VALUES (1, 'Ann'), (2, 'Bo')) t(id, name)) TO '{}' "
                      "(FORMAT PARQUET)",
                      (scratch / "people.Parquet").string())),
                  "2");
        Session session = open_session();
        std::vector<std::pair<std::string, Source>> files;
        const std::pair<const char*, const char*> tables[] = {
            {"from_csv", "people.CSV"},       {"from_tsv", "people.tsv"},
            {"from_json", "people.json"},     {"from_jsonl", "people.jsonl"},
            {"from_ndjson", "people.ndjson"}, {"from_parquet", "people.Parquet"}};
        for (const auto& [table, file] : tables) {
            files.emplace_back(table, source_of(scratch / file));
        }
        // All six formats go in as one batch, so one failing format fails them all.
        auto imported = session.import_files(std::move(files));
        ASSERT_TRUE(imported.has_value()) << imported.error();
        for (const auto& [table, file] : tables) {
            // SQL promises no row order without ORDER BY. With it, one expected text serves all
            // formats.
            EXPECT_EQ(rows_of(session, fmt::format("SELECT id, name FROM {} ORDER BY id", table)),
                      "1,Ann;2,Bo")
                << table;
            // The recorded path is the chosen file with its letter case kept, as in people.CSV.
            EXPECT_EQ(session.imported().at(table), scratch / file);
            EXPECT_FALSE(held_open(scratch / file)) << "the source is closed after the import";
        }
        EXPECT_TRUE(entries(session.temp_path()).empty()) << "no input file is left";
    });
}

TEST(Import, RefusedImportsLeaveNothingBehind) {
    on_engine_stack([] {
        Scratch scratch;
        write_file(scratch / "empty.csv", "");
        write_file(scratch / "good.csv", "a\n1\n");
        write_file(scratch / "bad.json", "{not json");
        Session session = open_session();
        struct Case {
            const char* table;
            const char* file;
            const char* error;  // exact text, or a part of DuckDB's
            bool exact;
        };
        // The two bad names are paired with a good file, so only the name can cause the refusal.
        // All cases share one session, so each also starts from whatever the previous failure
        // left.
        const Case cases[] = {
            {"empty", "empty.csv", "Select a non-empty data file.", true},
            {"Bad", "good.csv", "Invalid table name.", true},
            {"a b", "good.csv", "Invalid table name.", true},
            {"broken", "bad.json", "Error", false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.table);
            auto imported = import_one(session, c.table, scratch / c.file);
            ASSERT_FALSE(imported.has_value());
            if (c.exact) {
                EXPECT_EQ(imported.error(), c.error);
            } else {
                // Only a fragment is checked, because the full wording belongs to DuckDB.
                EXPECT_NE(imported.error().find(c.error), std::string::npos) << imported.error();
            }
            EXPECT_TRUE(entries(session.temp_path()).empty()) << "no input file is left";
            EXPECT_TRUE(session.imported().empty());
        }
        auto tables = session.tables();
        ASSERT_TRUE(tables.has_value());
        EXPECT_TRUE(tables->empty());

        // A leftover input file (its earlier removal failed) stops the next import untouched.
        write_file(session.temp_path() / "input", "stale");
        auto blocked = import_one(session, "good", scratch / "good.csv");
        ASSERT_FALSE(blocked.has_value());
        // The system's text for EEXIST. Reading back "stale" then shows the existing file was
        // neither truncated nor replaced.
        EXPECT_EQ(blocked.error(), "File exists");
        EXPECT_EQ(testing::read_file(session.temp_path() / "input"), "stale");
    });
}

// DuckDB's errors about the data name the file that was chosen, never the session's copy of it.
TEST(Import, ErrorsNameTheChosenFile) {
    on_engine_stack([] {
        Scratch scratch;
        std::string late_text = "a\n";
        // DuckDB guesses CSV types from a sample, 20480 rows by default. With 30000 numbers first,
        // "abc" lies beyond it, so the column is taken as integer and the error arises during the
        // load, not the guess.
        for (int i = 1; i <= 30000; ++i) {
            late_text += std::to_string(i) + "\n";
        }
        late_text += "abc\n";
        const std::pair<const char*, std::string> files[] = {
            {"broken.ndjson", "{\"a\":1}\n{\"a\":\n"},
            {"broken.json", "[{\"a\":1}, {\"a\":]"},
            {"late text.csv", late_text},
            {"broken.parquet", "PAR1"},
        };
        Session session = open_session();
        for (const auto& [name, content] : files) {
            SCOPED_TRACE(name);
            write_file(scratch / name, content);
            // Reusing the name "t" works only because a failed import leaves no table behind.
            auto imported = import_one(session, "t", scratch / name);
            ASSERT_FALSE(imported.has_value());
            const std::string& error = imported.error();
            EXPECT_NE(error.find((scratch / name).string()), std::string::npos) << error;
            EXPECT_EQ(error.find(session.temp_path().string()), std::string::npos) << error;
        }

        // A reload whose file went bad names it too.
        write_file(scratch / "t.ndjson", "{\"a\":1}\n");
        ASSERT_TRUE(import_one(session, "t", scratch / "t.ndjson").has_value());
        // The file is overwritten at the same path, since reload goes back to the remembered path.
        // The first record stays valid, so the failure comes from the second.
        write_file(scratch / "t.ndjson", "{\"a\":1}\n{\"a\":\n");
        auto reloaded = session.reload("t");
        ASSERT_FALSE(reloaded.has_value());
        EXPECT_NE(reloaded.error().find("Malformed JSON in file \"" +
                                        (scratch / "t.ndjson").string() + "\""),
                  std::string::npos)
            << reloaded.error();
        EXPECT_EQ(reloaded.error().find(session.temp_path().string()), std::string::npos);
    });
}

TEST(Import, ABatchIsAllOrNothing) {
    on_engine_stack([] {
        Scratch scratch;
        for (const char* name : {"one.csv", "two.csv", "three.csv"}) {
            write_file(scratch / name, "a\n1\n");
        }
        Session session = open_session();
        // This makes "two" a duplicate in the batch below. It stands in the middle, so there is
        // one good file before the clash and one after it.
        ASSERT_TRUE(import_one(session, "two", scratch / "two.csv").has_value());

        std::vector<std::pair<std::string, Source>> files;
        files.emplace_back("one", source_of(scratch / "one.csv"));
        files.emplace_back("two", source_of(scratch / "two.csv"));
        files.emplace_back("three", source_of(scratch / "three.csv"));
        auto batch = session.import_files(std::move(files));
        ASSERT_FALSE(batch.has_value());
        EXPECT_NE(batch.error().find("already exists"), std::string::npos) << batch.error();
        EXPECT_FALSE(session.count("one").has_value());
        EXPECT_FALSE(session.count("three").has_value());
        // Only the earlier "two" is still recorded; the failed batch neither added entries nor
        // dropped this one.
        EXPECT_EQ(session.imported().size(), 1U);
        for (const char* name : {"one.csv", "two.csv", "three.csv"}) {
            EXPECT_FALSE(held_open(scratch / name)) << name;
        }
        // An empty batch is a success, not an error.
        EXPECT_TRUE(session.import_files({}).has_value());
        // The session is not left inside a transaction.
        EXPECT_TRUE(import_one(session, "one", scratch / "one.csv").has_value());
    });
}

TEST(Import, ReadsTheFileThatWasChosen) {
    on_engine_stack([] {
        Scratch scratch;
        write_file(scratch / "chosen.csv", "a\n1\n2\n");
        // The order matters: the file is opened first, then renamed, then another is put at its
        // old path. An open descriptor follows the file and not the name, so rows 1 and 2 are
        // expected, not 9.
        Source source = source_of(scratch / "chosen.csv");
        std::filesystem::rename(scratch / "chosen.csv", scratch / "moved.csv");
        write_file(scratch / "chosen.csv", "a\n9\n");
        Session session = open_session();
        std::vector<std::pair<std::string, Source>> files;
        files.emplace_back("chosen", std::move(source));
        ASSERT_TRUE(session.import_files(std::move(files)).has_value());
        EXPECT_EQ(rows_of(session, "SELECT a FROM chosen"), "1;2");
        // The recorded path is still the one chosen, although another file is there now.
        EXPECT_EQ(session.imported().at("chosen"), scratch / "chosen.csv");
    });
}

TEST(Import, ReloadAndRemove) {
    on_engine_stack([] {
        Scratch scratch;
        write_file(scratch / "t.csv", "a\n1\n2\n");
        Session session = open_session();
        ASSERT_TRUE(import_one(session, "t", scratch / "t.csv").has_value());

        // The new content has an extra column as well as new rows, so reload must replace the
        // table's structure, not just refill it.
        write_file(scratch / "t.csv", "a,b\n5,x\n6,y\n7,z\n");
        ASSERT_TRUE(session.reload("t").has_value());
        EXPECT_EQ(rows_of(session, "SELECT * FROM t"), "5,x;6,y;7,z");

        write_file(scratch / "t.csv", "");
        auto emptied = session.reload("t");
        ASSERT_FALSE(emptied.has_value());
        EXPECT_EQ(emptied.error(), "Select a non-empty data file.");
        EXPECT_EQ(rows_of(session, "SELECT count(*) FROM t"), "3") << "the old rows stay";

        std::filesystem::remove(scratch / "t.csv");
        auto deleted = session.reload("t");
        ASSERT_FALSE(deleted.has_value());
        // A failed reload also leaves the table in place: "t" can still be removed further down,
        // with its file gone.
        EXPECT_EQ(deleted.error(), "No such file or directory");
        EXPECT_TRUE(entries(session.temp_path()).empty());

        ASSERT_TRUE(session.sample().has_value());
        const std::pair<const char*, const char*> refused[] = {
            {"customers", "Select an imported table."},
            {"orders", "Select an imported table."},
            {"Bad", "Invalid table name."},
            {"nope", "Select an imported table."},
        };
        // A badly formed name gets its own message from remove, while reload gives the same answer
        // for all four names.
        for (const auto& [name, message] : refused) {
            EXPECT_EQ(session.remove(name).error(), message) << name;
            EXPECT_EQ(session.reload(name).error(), "Select an imported table.") << name;
        }

        ASSERT_TRUE(session.remove("t").has_value());
        EXPECT_TRUE(session.imported().empty());
        EXPECT_FALSE(session.count("t").has_value());
        EXPECT_EQ(session.remove("t").error(), "Select an imported table.");
        EXPECT_EQ(session.reload("t").error(), "Select an imported table.");
    });
}

TEST(Import, CatalogNamesAsTableNames) {
    on_engine_stack([] {
        // Tables named like DuckDB's catalog views must neither fail their own import nor the
        // listing.
        Scratch scratch;
        Session session = open_session();
        // The files are imported one by one, so later imports and the listing run while tables
        // with these names already exist.
        for (const char* name :
             {"duckdb_columns", "duckdb_views", "duckdb_tables", "tables", "columns"}) {
            const auto file = scratch / (std::string(name) + ".csv");
            write_file(file, "x,y\n1,2\n");
            auto imported = import_one(session, name, file);
            ASSERT_TRUE(imported.has_value()) << name << ": " << imported.error();
        }
        auto tables = session.tables();
        ASSERT_TRUE(tables.has_value()) << tables.error();
        ASSERT_EQ(tables->size(), 5U);
        for (const Dataset& dataset : *tables) {
            // DuckDB reads the header x,y and takes the whole numbers 1 and 2 as BIGINT. Finding
            // exactly these two columns shows that the listing describes the imported tables.
            EXPECT_EQ(dataset.columns, (std::vector<Column>{{"x", "BIGINT"}, {"y", "BIGINT"}}))
                << dataset.name;
            EXPECT_EQ(dataset.count, 1U);
        }
        auto preview = session.run("SELECT * FROM duckdb_columns");
        ASSERT_TRUE(preview.has_value()) << preview.error();
        // Two columns means the plain name reached the imported table; DuckDB's own view of that
        // name has many more.
        EXPECT_EQ(preview->columns.size(), 2U);
    });
}

}  // namespace
}  // namespace korvelle::engine
