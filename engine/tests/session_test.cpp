/*
 * Checks the life of a session: opening within limits, its private temporary folder, what its
 * sealed database permits, interruption and release. Session::with_limits uses the system's
 * temporary folder, while detail::open_session takes the parent folder, so a test can look at what
 * is left in it. Queries go through run; raw reaches the connection directly. Some tests change
 * TMPDIR or the working folder, or count the threads of the process, so they must not run beside
 * other tests in one process.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <duckdb.h>
#include <fmt/format.h>

#include "engine/detail/db.h"
#include "engine/detail/state.h"
#include "engine/session.h"
#include "engine/tests/support.h"

namespace korvelle::engine {
namespace {

using testing::entries;
using testing::on_engine_stack;
using testing::Scratch;
using testing::write_file;

// Runs a statement directly on the session's connection, as no engine operation would: shows what
// the sealed database itself allows. Answers the error text, or "" when it ran.
std::string raw(Session& session, const std::string& sql) {
    // detail::Access gives the test the session's inner state, so the statement skips whatever run
    // does around a query.
    auto done = detail::batch(detail::Access::state(session).db(), sql);
    return done ? std::string() : done.error();
}

// The library loaded at run time is the DuckDB release deps/package-lock.json pins (the build
// reads the version from the lock; duckdb.h comes from an older release).
TEST(Session, LoadedDuckDBIsTheLockedRelease) {
    // The library reports its version with a leading "v", which the macro lacks. Both sides are
    // strings, so text is compared and not pointers.
    EXPECT_EQ(std::string(duckdb_library_version()),
              std::string("v") + KORVELLE_DUCKDB_LOCKED_VERSION);
}

// Memory may be 128 to 8192 MB and threads 1 to 16, both ends included.
TEST(Session, LimitsAreChecked) {
    on_engine_stack([] {
        Scratch scratch;
        // The first four cases step just outside one end while the other value is valid; the last
        // two have both values out of range, at zero and at the largest 32-bit number.
        const std::pair<std::uint32_t, std::uint32_t> refused[] = {
            {127, 2}, {8193, 2}, {512, 0}, {512, 17}, {0, 0}, {4294967295U, 4294967295U}};
        for (const auto& [memory, threads] : refused) {
            auto session = detail::open_session(scratch.path(), memory, threads);
            ASSERT_FALSE(session.has_value()) << memory << "/" << threads;
            EXPECT_EQ(session.error(), "Choose 128–8192 MB memory and 1–16 threads.");
            // The public entry must refuse with the same text as the inner one, which is called
            // first because only it can be pointed at the scratch folder.
            auto public_session = Session::with_limits(memory, threads);
            ASSERT_FALSE(public_session.has_value());
            EXPECT_EQ(public_session.error(), session.error());
        }
        EXPECT_TRUE(entries(scratch.path()).empty()) << "nothing is created for refused limits";

        // The four corners of the allowed range.
        const std::pair<std::uint32_t, std::uint32_t> accepted[] = {
            {128, 1}, {8192, 16}, {128, 16}, {8192, 1}};
        for (const auto& [memory, threads] : accepted) {
            auto session = detail::open_session(scratch.path(), memory, threads);
            ASSERT_TRUE(session.has_value()) << session.error();
            EXPECT_EQ(session->limits(), (Limits{memory, threads}));
            // Asks DuckDB itself, so the test shows that the thread limit reached the database and
            // not just the stored limits. The setting is cast to text because cells are compared
            // as strings.
            auto preview = session->run(
                "SELECT current_setting('threads')::VARCHAR AS t, "
                "current_setting('memory_limit') AS m");
            ASSERT_TRUE(preview.has_value()) << preview.error();
            EXPECT_EQ(preview->rows[0][0], std::to_string(threads));
        }
    });
}

// The threads of the process, from /proc.
std::size_t thread_count() {
    // Linux lists one entry per live thread here, the caller included, so callers use the
    // difference between two counts.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// A session adds no more threads than its thread limit, its asynchronous ones included, from the
// moment its database opens: DuckDB starts its threads as it opens, by default several per
// processor core, and a limit set by a statement afterwards would end the extra ones only then.
TEST(Session, ThreadsStayWithinTheLimit) {
    on_engine_stack([] {
        for (std::uint32_t threads : {1U, 2U, 4U}) {
            SCOPED_TRACE(threads);
            // The caller's thread works too: threads - 1 workers, and threads for asynchronous
            // work.
            const std::size_t allowed = 2 * std::size_t{threads} - 1;
            // Taken before this round opens anything, so threads that already ran do not count.
            // The allowance is 1, 3 and 7 for limits of 1, 2 and 4: with 4, three workers and four
            // asynchronous threads.
            const std::size_t before = thread_count();
            {
                // The inner block closes this database before the session below opens; otherwise
                // the threads of both would be counted together.
                Session::State opening;
                auto opened = detail::open_database(opening.connection, 512, threads);
                ASSERT_TRUE(opened.has_value()) << opened.error();
                EXPECT_LE(thread_count() - before, allowed) << "as it opens";
            }
            auto session = Session::with_limits(512, threads);
            ASSERT_TRUE(session.has_value()) << session.error();
            // Twenty million rows give the workers something to share, so a thread started only on
            // demand would show in the last count.
            ASSERT_TRUE(session->run("SELECT count(*) AS n FROM range(20000000)").has_value());
            const auto preview =
                session->run("SELECT current_setting('async_threads')::VARCHAR AS a");
            ASSERT_TRUE(preview.has_value()) << preview.error();
            EXPECT_EQ(preview->rows[0][0], std::to_string(threads));
            EXPECT_LE(thread_count() - before, allowed) << "after a query";
        }
    });
}

TEST(Session, PrivateFolder) {
    on_engine_stack([] {
        auto session = Session::with_limits(512, 2);
        ASSERT_TRUE(session.has_value()) << session.error();
        const std::filesystem::path folder = session->temp_path();
        EXPECT_EQ(folder.parent_path(), std::filesystem::temp_directory_path());
        const std::string name = folder.filename().string();
        // Four characters of ".tmp" and six drawn ones. This is an ASSERT because substr(4) throws
        // on a name shorter than four characters.
        ASSERT_EQ(name.size(), 10U);
        EXPECT_EQ(name.substr(0, 4), ".tmp");
        for (char c : name.substr(4)) {
            // A plain char can be negative, for which isalnum is undefined, hence the cast.
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
        }
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        // The mask drops the file type bits. What remains must give the owner full access and
        // nobody else any.
        EXPECT_EQ(status.st_mode & 0777, 0700U);
        EXPECT_TRUE(entries(folder).empty());
        EXPECT_FALSE(session->columns().has_value());
        EXPECT_FALSE(session->has_sample());
        EXPECT_TRUE(session->imported().empty());
    });
}

// The parent's name alone is enough for a refusal, because it becomes part of each path the
// session would hand to DuckDB.
TEST(Session, WildcardsInTheTemporaryPathAreRefused) {
    on_engine_stack([] {
        Scratch scratch;
        for (const char* name : {"a*b", "what?", "[x"}) {
            const auto parent = scratch / name;
            std::filesystem::create_directory(parent);
            auto session = detail::open_session(parent, 512, 2);
            ASSERT_FALSE(session.has_value());
            EXPECT_EQ(session.error(), "Temporary folder contains wildcard characters.");
            EXPECT_TRUE(entries(parent).empty()) << "the folder is removed again";
        }
        // The message is matched in its middle: the system's own text comes before this part and
        // the randomly drawn name after it.
        auto missing = detail::open_session(scratch / "missing", 512, 2);
        ASSERT_FALSE(missing.has_value());
        EXPECT_NE(missing.error().find(" at path \"" + (scratch / "missing").string() + "/.tmp"),
                  std::string::npos)
            << missing.error();
    });
}

// Points TMPDIR elsewhere for the life of the object.
class TemporaryDirectory {
  public:
    // Changes only the environment of the process and creates no folder, so the path may name
    // something absent. The environment is shared by all threads, so no other thread should be
    // using it while this runs.
    explicit TemporaryDirectory(const std::filesystem::path& path) {
        if (const char* value = std::getenv("TMPDIR")) {
            // Copied at once, because the pointer from getenv may no longer hold the old value
            // after setenv.
            saved_ = value;
        }
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    // A copy would restore TMPDIR a second time, possibly over a newer value. Declaring these also
    // leaves the class without a move.
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() {
        // A variable that was not set has to be removed again: set to an empty text, getenv would
        // no longer answer null.
        if (saved_) {
            ::setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

  private:
    // Empty when TMPDIR was not set; a variable set to an empty text is kept as an empty string.
    std::optional<std::string> saved_;
};

TEST(Session, UnusableSystemTemporaryFolder) {
    on_engine_stack([] {
        Scratch scratch;
        write_file(scratch / "file", "x");
        // One parent does not exist and the other is a regular file. Each has to fail with the
        // system's text for its case.
        const std::pair<std::string, std::string> cases[] = {
            {"missing", "No such file or directory"}, {"file", "Not a directory"}};
        for (const auto& [name, text] : cases) {
            const std::filesystem::path parent = scratch / name;
            std::string error;
            {
                // TMPDIR is restored at the end of this block, also when the ASSERT leaves early.
                // The error is copied out because the session ends here too.
                TemporaryDirectory tmpdir(parent);
                auto session = Session::with_limits(512, 2);
                ASSERT_FALSE(session.has_value()) << name;
                error = session.error();
            }
            const std::string prefix = text + " at path \"" + parent.string() + "/.tmp";
            // substr stops at the end of a shorter text, so a short message fails the comparison
            // and does not throw.
            ASSERT_EQ(error.substr(0, prefix.size()), prefix) << error;
            // The drawn name: 6 letters or digits, then the closing quote.
            ASSERT_EQ(error.size(), prefix.size() + 7) << error;
            EXPECT_EQ(error.back(), '"');
        }
        // Only the test's own file is left, so neither attempt created anything, not even the
        // absent parent.
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"file"});
    });
}

// A relative TMPDIR names a folder below the working folder of the moment; the session's folder is
// absolute from the start, so it is still removed after the working folder changed.
TEST(Session, ARelativeTemporaryFolderIsMadeAbsolute) {
    on_engine_stack([] {
        Scratch scratch;
        std::filesystem::create_directory(scratch / "rel");
        // The working folder belongs to the whole process, so it is remembered in order to be put
        // back.
        const std::filesystem::path working = std::filesystem::current_path();
        std::filesystem::path folder;
        {
            // The order matters: "rel" must resolve below the scratch folder while the session
            // opens, and the working folder is put back before the ASSERT that could leave the
            // block early.
            std::filesystem::current_path(scratch.path());
            TemporaryDirectory tmpdir("rel");
            auto session = Session::with_limits(512, 2);
            std::filesystem::current_path(working);
            ASSERT_TRUE(session.has_value()) << session.error();
            folder = session->temp_path();
            EXPECT_TRUE(folder.is_absolute()) << folder;
            // Compares the folders themselves and not their spelling, so symbolic links in either
            // path do not matter. Both must exist, so this runs while the session is alive.
            EXPECT_TRUE(std::filesystem::equivalent(folder.parent_path(), scratch / "rel"));
        }
        // The session was released at the end of the block, in a different working folder from the
        // one it was opened in.
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_TRUE(entries(scratch / "rel").empty());
    });
}

TEST(Session, ApostropheInTheTemporaryPath) {
    on_engine_stack([] {
        Scratch scratch;
        // An apostrophe would end an SQL string literal early unless it is doubled in each
        // statement that names a path in this folder.
        const auto parent = scratch / "it's";
        std::filesystem::create_directory(parent);
        auto session = detail::open_session(parent, 512, 2);
        ASSERT_TRUE(session.has_value()) << session.error();

        // The import reads `input` and the export writes `output`, both below the apostrophe.
        write_file(scratch / "t.csv", "a\n1\n2\n");
        auto source = Source::open(scratch / "t.csv");
        ASSERT_TRUE(source.has_value());
        std::vector<std::pair<std::string, Source>> files;
        files.emplace_back("t", std::move(*source));
        ASSERT_TRUE(session->import_files(std::move(files)).has_value());
        // The export writes the result of this query, so the run has to come before it.
        ASSERT_TRUE(session->run("SELECT * FROM t").has_value());
        auto exported = session->export_to(Format::CSV, scratch / "out.csv");
        ASSERT_TRUE(exported.has_value()) << exported.error();
        EXPECT_EQ(testing::read_file(scratch / "out.csv"), "a\n1\n2\n");
    });
}

TEST(Session, DatabaseIsSealed) {
    on_engine_stack([] {
        Scratch scratch;
        write_file(scratch / "outside.csv", "secret\n42\n");
        auto session = Session::with_limits(512, 2);
        ASSERT_TRUE(session.has_value()) << session.error();
        // The file really exists, so an error below cannot come from its absence.
        const std::string outside = (scratch / "outside.csv").string();
        const std::string denied = "file system operations are disabled by configuration";

        // Readers and globs in a query cannot reach a file outside the folder.
        for (const std::string& query :
             {fmt::format("SELECT * FROM read_csv_auto('{}')", outside),
              fmt::format("SELECT * FROM '{}'", outside),
              fmt::format("FROM read_text('{}')", outside),
              fmt::format("SELECT * FROM glob('{}/*')", scratch.path().string()),
              fmt::format("SELECT * FROM read_parquet('{}/*.parquet')", scratch.path().string()),
              std::string("SELECT * FROM read_csv_auto('/etc/passwd')")}) {
            auto preview = session->run(query);
            ASSERT_FALSE(preview.has_value()) << query;
            EXPECT_NE(preview.error().find("Permission Error"), std::string::npos)
                << query << ": " << preview.error();
        }

        // Neither can statements on the connection itself: COPY, ATTACH, settings, extensions.
        for (const std::string& statement :
             {fmt::format("COPY (SELECT 1) TO '{}/x.csv'", scratch.path().string()),
              fmt::format("ATTACH '{}/x.db'", scratch.path().string()),
              std::string("INSTALL httpfs"), std::string("LOAD httpfs")}) {
            // Sent through raw, because the database itself has to refuse these statements,
            // whatever run would make of them.
            const std::string error = raw(*session, statement);
            EXPECT_NE(error.find("Permission Error"), std::string::npos)
                << statement << ": " << error;
        }
        // These would widen what the session can reach or use, or lift the lock. The lock covers
        // its own setting too, so the last statement fails like the others.
        for (const char* statement :
             {"SET enable_external_access = true", "SET allowed_paths = ['/']",
              "SET allowed_directories = ['/']", "SET temp_directory = '/tmp'",
              "SET memory_limit = '1GB'", "SET max_temp_directory_size = '8GB'", "SET threads = 4",
              "RESET threads", "PRAGMA threads = 4", "SET autoload_known_extensions = true",
              "SET lock_configuration = false"}) {
            const std::string error = raw(*session, statement);
            EXPECT_NE(error.find("the configuration has been locked"), std::string::npos)
                << statement << ": " << error;
        }
        // The option's name comes in doubled quotes.
        EXPECT_EQ(raw(*session, "SET threads = 4"),
                  "Invalid Input Error: Cannot change configuration option \"\"threads\"\" - the "
                  "configuration has been locked");
        // A refused COPY or ATTACH must not leave an empty file behind either.
        EXPECT_FALSE(std::filesystem::exists(scratch / "x.csv"));
        EXPECT_FALSE(std::filesystem::exists(scratch / "x.db"));
        auto refused = session->run(fmt::format("SELECT * FROM read_csv_auto('{}')", outside));
        EXPECT_NE(refused.error().find(denied), std::string::npos) << refused.error();

        // What the sealed database still allows: DuckDB admits its own spill folder next to the
        // two allowed files, for reading, listing and writing, and a few settings that touch no
        // file stay open after the lock.
        const auto spill = session->temp_path() / "spill";
        // A new session's folder is empty, so the test creates the spill folder itself.
        std::filesystem::create_directory(spill);
        write_file(spill / "x.csv", "v\n7\n");
        auto in_spill = session->run(
            fmt::format("SELECT * FROM read_csv_auto('{}')", (spill / "x.csv").string()));
        ASSERT_TRUE(in_spill.has_value()) << in_spill.error();
        EXPECT_EQ(in_spill->rows[0][0], "7");
        auto listed = session->run(fmt::format("SELECT * FROM glob('{}/*')", spill.string()));
        ASSERT_TRUE(listed.has_value()) << listed.error();
        EXPECT_EQ(listed->rows[0][0], (spill / "x.csv").string());
        // An empty error text means the statement ran. COPY writes a header by default, so the
        // file holds "v" and then "8".
        EXPECT_EQ(raw(*session, fmt::format("COPY (SELECT 8 AS v) TO '{}/y.csv'", spill.string())),
                  "");
        EXPECT_EQ(testing::read_file(spill / "y.csv"), "v\n8\n");
        for (const char* statement : {"SET search_path = 'main'", "SET schema = 'main'",
                                      "USE memory", "SET VARIABLE x = 1", "RESET VARIABLE x"}) {
            EXPECT_EQ(raw(*session, statement), "") << statement;
        }
    });
}

TEST(Session, ReleaseClosesTheConnectionThenRemovesTheFolder) {
    on_engine_stack([] {
        // Both are declared outside the block, so they can be examined after the session is gone.
        std::shared_ptr<Interrupt> handle;
        std::filesystem::path folder;
        {
            auto session = Session::with_limits(512, 2);
            ASSERT_TRUE(session.has_value()) << session.error();
            folder = session->temp_path();
            handle = session->interrupt_handle();
            // A file two levels down means that the release has to remove the folder with all its
            // contents; removing an empty directory would not be enough.
            std::filesystem::create_directories(folder / "spill" / "nested");
            write_file(folder / "spill" / "nested" / "block", "x");
            // Moving a session hands over everything; the moved-to one is released here.
            Session moved = std::move(*session);
            // Locals are destroyed in reverse order, so this session goes first and the emptied
            // one after it. The emptied one must not close or remove anything a second time.
            EXPECT_EQ(moved.temp_path(), folder);
        }
        EXPECT_FALSE(std::filesystem::exists(folder));
        // The shared pointer keeps the handle alive after its session, so a late call from another
        // thread must find an object that knows the connection is closed.
        handle->interrupt();  // inert once the connection is closed
    });
}

TEST(Session, InterruptStopsTheRunningQuery) {
    on_engine_stack([] {
        auto session = Session::with_limits(512, 2);
        ASSERT_TRUE(session.has_value()) << session.error();
        auto handle = session->interrupt_handle();

        // An interrupt while nothing runs has no effect on the next query.
        handle->interrupt();
        ASSERT_TRUE(session->run("SELECT 1 AS one").has_value());

        // Written by this thread and read by the other, hence atomic.
        std::atomic<bool> done{false};
        // A single interrupt could arrive before the query starts and have no effect, so the
        // thread repeats it about every 20 milliseconds until run has returned.
        std::thread canceller([&] {
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                handle->interrupt();
            }
        });
        // A hundred billion rows take far longer than the first pause of the other thread, so the
        // query cannot finish before it is interrupted.
        auto preview = session->run("SELECT sum(i) AS s FROM range(100000000000) t(i)");
        // The flag has to be set before the join, or the thread would loop forever. The join comes
        // before the first ASSERT, because leaving early with a joinable thread would end the
        // program, and before the next query, which a late interrupt could stop.
        done = true;
        canceller.join();
        ASSERT_FALSE(preview.has_value());
        EXPECT_EQ(preview.error(), "INTERRUPT Error: Interrupted!");
        // An interrupted query leaves nothing to page through; the result of the earlier SELECT 1
        // is gone as well.
        auto page = session->page(0, std::nullopt);
        ASSERT_FALSE(page.has_value());
        EXPECT_EQ(page.error(), "Run a query first.");

        // The connection stays usable.
        auto next = session->run("SELECT 2 AS two");
        ASSERT_TRUE(next.has_value()) << next.error();
        EXPECT_EQ(next->rows[0][0], "2");
    });
}

}  // namespace
}  // namespace korvelle::engine
