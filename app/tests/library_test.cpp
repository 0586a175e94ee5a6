// Saved queries, the listing and removal; saved workspaces and restoring them.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "app/commands.h"
#include "app/tests/harness.h"
#include "library/library.h"

namespace korvelle::app::testkit {
namespace {

const std::string kUnreadable = "Cannot read the saved library. The original has been preserved.";
const std::string kBadWorkspace =
    "Invalid workspace. Save at most 32 tabs with up to 100,000 characters each.";

// Building the text through the JSON library escapes quotes, newlines and NUL bytes, so the tests
// can pass such SQL as it is. Both texts must be valid UTF-8, or `dump` throws.
std::string save_args(std::string_view name, std::string_view sql) {
    return nlohmann::json({{"name", std::string(name)}, {"sql", std::string(sql)}}).dump();
}

// One tab with `active` at 0, the only valid index for it. The JSON library writes keys in sorted
// order, so this text differs from the app's answers, which put `title` before `sql` and `tabs`
// before `active`.
std::string editor_json(std::string_view sql = "select 1") {
    return nlohmann::json(
               {{"tabs", {{{"title", "Query 1"}, {"sql", std::string(sql)}}}}, {"active", 0}})
        .dump();
}

// The name is escaped but `editor` is pasted in as raw JSON, so a test can send an editor of any
// shape, mistyped ones included.
std::string workspace_args(std::string_view name, const std::string& editor = editor_json()) {
    return R"({"name":)" + nlohmann::json(std::string(name)).dump() + R"(,"editor":)" + editor +
           "}";
}

TEST(LibraryCommands, SavedQueriesAreStoredExactlyAndFoundByExactName) {
    Harness h;
    EXPECT_EQ(h.call("library_index"), ok(R"({"queries":[],"workspaces":[],"recent":[]})"));
    EXPECT_FALSE(std::filesystem::exists(h.library_file()));  // listing creates nothing

    // The leading space of the name and the newline of the SQL must both survive: nothing is
    // trimmed on the way in or out.
    EXPECT_EQ(h.call("save_query", save_args(" totals", "\nselect 1")), ok("null"));
    EXPECT_EQ(h.call("save_query", save_args("b", "select 2")), ok("null"));
    EXPECT_EQ(h.call("save_query", save_args("b", "select 3")), ok("null"));  // replaced
    EXPECT_EQ(h.call("library_index"),
              ok(R"({"queries":[" totals","b"],"workspaces":[],"recent":[]})"));
    EXPECT_EQ(h.call("saved_query", R"({"name":" totals"})"), ok(R"("\nselect 1")"));
    EXPECT_EQ(h.call("saved_query", R"({"name":"b"})"), ok(R"("select 3")"));
    for (const char* name : {"totals", "B"}) {
        EXPECT_EQ(h.call("saved_query", nlohmann::json({{"name", name}}).dump()),
                  error("Saved query not found."));
    }
}

TEST(LibraryCommands, SavingChecksReadThenNameThenSql) {
    Harness h;
    const std::string no_sql = "Enter SQL up to 100,000 characters.";
    // One character short of the limit. Adding "a" gives exactly 100,000, which is saved, and "ab"
    // gives 100,001. The last row adds one character outside the basic plane, which counts as two
    // UTF-16 units and so also goes over.
    std::string units(99'999, 'a');
    struct Case {
        std::string name;
        std::string sql;
        std::string expected;  // empty: saved
    };
    // The second row has a bad name and empty SQL, and the name is reported, so the name is
    // checked first. The NUL case passes its length, as the literal alone would end after the "a".
    const Case cases[] = {
        {"", "select 1", "Choose a short, non-empty name."},
        {" \t", "", "Choose a short, non-empty name."},
        {std::string(257, 'n'), "select 1", "Choose a short, non-empty name."},
        {"q", " \t\r\n", no_sql},
        {"q", std::string("a\0b", 3), no_sql},
        {"q", units + "a", ""},
        {"q", units + "ab", no_sql},
        {"q", units + "\xF0\x9F\x98\x80", no_sql},  // 100,001 UTF-16 units
    };
    for (const auto& c : cases) {
        auto answer = h.call("save_query", save_args(c.name, c.sql));
        EXPECT_EQ(answer, c.expected.empty() ? ok("null") : error(c.expected)) << c.name.size();
    }

    write_file(h.library_file(), "{");
    // Name and SQL are both invalid too, but the answer is about the file: the library is read
    // before the arguments are judged. The same holds for the unknown kind on the next line.
    EXPECT_EQ(h.call("save_query", save_args("", "")), error(kUnreadable));
    EXPECT_EQ(h.call("remove_saved", R"({"kind":"recent","name":""})"), error(kUnreadable));
    EXPECT_EQ(h.call("library_index"), error(kUnreadable));
    EXPECT_EQ(read_file(h.library_file()), "{");
}

TEST(LibraryCommands, RemovingByKind) {
    Harness h;
    // Removing something that is not there succeeds, and it still writes the file, here an empty
    // library where there was none.
    EXPECT_EQ(h.call("remove_saved", R"({"kind":"query","name":"none"})"), ok("null"));
    EXPECT_EQ(read_file(h.library_file()), R"({"queries":{},"workspaces":{},"recent":[]})");

    ASSERT_EQ(h.call("save_query", save_args("same", "select 1")), ok("null"));
    ASSERT_EQ(h.call("save_workspace", workspace_args("same")), ok("null"));
    // The kind is compared exactly, so the capital letter makes it unknown and neither entry named
    // `same` is touched.
    EXPECT_EQ(h.call("remove_saved", R"({"kind":"Query","name":"same"})"),
              error("Unknown library item."));
    // A query and a workspace may share a name; the kind decides which one goes, and the query is
    // still listed afterwards.
    EXPECT_EQ(h.call("remove_saved", R"({"kind":"workspace","name":"same"})"), ok("null"));
    EXPECT_EQ(h.call("library_index"), ok(R"({"queries":["same"],"workspaces":[],"recent":[]})"));
    EXPECT_EQ(h.call("remove_saved", R"({"kind":"query","name":"same"})"), ok("null"));
    EXPECT_EQ(h.call("library_index"), ok(R"({"queries":[],"workspaces":[],"recent":[]})"));
}

// Two running copies of the application (another login, another session bus) save into one
// library: each save reads the file, adds its query and writes the file back, so without a lock
// shared between the processes one copy's write replaces the other's unseen.
TEST(LibraryCommands, CopiesInSeveralProcessesLoseNoSave) {
    // The folder belongs to the parent and outlives the children. Each child also has a scratch
    // folder of its own, but its data folder is pointed here.
    Scratch shared;
    constexpr int kCopies = 3;
    constexpr int kSaves = 30;
    std::vector<pid_t> children;
    for (int copy = 0; copy < kCopies; ++copy) {
        // The fork comes before this test has a `Harness`. A fork copies only the calling thread,
        // so an app made earlier would have no workers in the child.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            {
                // The inner block destroys the app and its scratch folder before `_exit`, which
                // runs no destructors.
                Harness h;
                h.system.set_data_folder(shared.path());
                for (int i = 0; i < kSaves; ++i) {
                    // The names differ by copy and by turn, as in q0-0 and q2-29, so a save never
                    // replaces another and a lost one lowers the final count. The doubled braces
                    // are literal ones for `fmt`.
                    const auto args =
                        fmt::format(R"({{"name":"q{}-{}","sql":"select 1"}})", copy, i);
                    // A failure recorded by GoogleTest in a child stays in that child's memory.
                    // The child therefore counts its failures and hands them to the parent through
                    // its exit status.
                    failed += h.call("save_query", args, 30s) == ok("null") ? 0 : 1;
                }
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
    }
    auto library = library::Library::read(shared.path() / "library-v1.json");
    ASSERT_TRUE(library) << library.error();
    // 3 copies with 30 saves each make 90 queries. The exit statuses alone would not do: a save
    // overwritten by another process has still been answered with success.
    EXPECT_EQ(library->queries.size(), static_cast<std::size_t>(kCopies) * kSaves);
}

// Another process holds the library's update lock for a long time (another copy of the
// application busy, or hung). The saves arriving meanwhile wait for it without tying up the
// workers: commands that need neither that lock nor a busy session answer at once, a read takes
// no lock, and every save lands once the lock is free.
TEST(LibraryCommands, SavesWaitingForAnotherProcessLeaveTheWorkersFree) {
    using std::chrono::steady_clock;
    constexpr auto kHold = 10s;
    // Many more saves than the library can take one at a time: if each waiting one held a worker,
    // they would compete with the commands called below.
    constexpr int kSaves = 40;
    Harness h;
    ASSERT_TRUE(h.call("tables").ok);  // the session exists before the hold
    std::filesystem::create_directories(h.library_file().parent_path());
    // This has to be the very file the app locks, or the holder would block nobody and the saves
    // would be answered at once. The text is built before the fork, so the child has nothing to
    // allocate.
    const std::string lock_file = h.library_file().string() + ".lock";
    // `ready` carries one byte from the child once it holds the lock. `release` carries no data:
    // the child only waits for its other end to close.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {        // only calls that are safe after a fork of a threaded process
        ::close(release[1]);  // the parent's end: its going (the test ended) ends the hold
        const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // The byte is written only after `flock` has succeeded, and the kernel drops the lock when
        // the child exits and its descriptor closes.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1) {
            ::_exit(1);
        }
        // This waits for the hold time or until the parent's end of the pipe closes, whichever
        // comes first. A test that stops early therefore does not leave the lock held for the full
        // ten seconds.
        pollfd wake{release[0], POLLIN, 0};
        ::poll(&wake, 1, static_cast<int>(std::chrono::milliseconds(kHold).count()));
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    // If the child fails, its end closes and the read gives 0 instead of blocking. That works
    // because the parent has closed its own writing end first.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // Counted from the moment the byte arrived, a little after the child took the lock, so the
    // real release can come slightly before this time.
    const auto freed = steady_clock::now() + kHold;

    std::vector<std::future<Outcome>> saves;
    for (int i = 0; i < kSaves; ++i) {
        // The saves are started without waiting, since none of them can be answered while the lock
        // is held.
        saves.push_back(
            h.start("save_query", fmt::format(R"({{"name":"q{}","sql":"select {}"}})", i, i)));
    }
    // Stopping a second early leaves a margin, so that the count of answered saves is taken while
    // the lock is still held.
    while (steady_clock::now() < freed - 1s) {
        for (const char* name : {"tables", "product_status", "library_index"}) {
            // The limit of 3 seconds is well below the hold of 10, so a command that waits for the
            // lock is noticed as late during the early rounds. `tables` can use the session made
            // before the hold.
            EXPECT_TRUE(h.call(name, "{}", 3s).ok) << name;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Waiting for 0 seconds only asks whether the answer is there. A single answered save would
    // mean that the hold did not block the app, and the rounds above would have proved nothing.
    const auto answered = std::count_if(saves.begin(), saves.end(), [](auto& save) {
        return save.wait_for(0s) == std::future_status::ready;
    });
    EXPECT_EQ(answered, 0) << "the lock was not held";

    int status = 0;
    // Once the child has been reaped, its lock is surely gone, and the time limit of each save
    // below starts from there.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was never held";
    ::close(release[1]);
    ::close(ready[0]);
    for (auto& save : saves) {
        ASSERT_EQ(save.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(save.get(), ok("null"));
    }
    auto library = library::Library::read(h.library_file());
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(library->queries.size(), static_cast<std::size_t>(kSaves));
}

TEST(LibraryCommands, ALibraryFifoIsRefusedWithoutHanging) {
    Harness h;
    std::filesystem::create_directories(h.library_file().parent_path());
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
    // limit of 10 seconds turns such a hang into a failed test.
    ASSERT_EQ(::mkfifo(h.library_file().c_str(), 0600), 0);
    EXPECT_EQ(h.call("library_index", "{}", 10s), error("Expected a regular library file."));
    // Opening a recent entry reads the library as well, so it needs the same refusal.
    EXPECT_EQ(h.call("pick_files", R"({"dropped":false,"recent":0})", 10s),
              error("Expected a regular library file."));
}

struct Workspaces : ::testing::Test, Harness {
    std::filesystem::path csv(const std::string& name, const std::string& text = "id\n1\n2\n") {
        return write_file(dir.path() / "files" / name, text);
    }
    // GoogleTest's ASSERT macros return from the function they stand in, so the helper has to
    // return void. A failure here ends only the helper: it is recorded, but the calling test goes
    // on.
    void import(const std::vector<std::filesystem::path>& files,
                const std::vector<std::string>& names) {
        dialogs.script_open(files);
        ASSERT_TRUE(call("pick_files", R"({"dropped":false})").ok);
        ASSERT_EQ(
            call("import_files", nlohmann::json({{"names", names}, {"remember", false}}).dump()),
            ok("true"));
    }
    std::vector<std::string> table_names() {
        std::vector<std::string> names;
        for (const auto& table : nlohmann::json::parse(call("tables").payload)) {
            names.push_back(table["name"]);
        }
        return names;
    }
    // Indexing a name that is not there gives null instead of throwing, so a missing workspace
    // shows up as a failed comparison.
    nlohmann::json stored(const std::string& name) {
        return nlohmann::json::parse(read_file(library_file()))["workspaces"][name];
    }
};

TEST_F(Workspaces, SavingStoresTheTablesFilesAndTheSampleFlag) {
    EXPECT_EQ(call("save_workspace", workspace_args("empty")), ok("null"));
    EXPECT_TRUE(has_session());  // made first, like every session command
    EXPECT_EQ(stored("empty")["sources"], nlohmann::json::object());
    EXPECT_EQ(stored("empty")["sample"], false);

    import({csv("a.csv")}, {"a"});
    ASSERT_EQ(call("load_sample"), ok("null"));
    // The editor may also come as arrays with the fields in order: tabs then active, and title
    // then SQL within a tab. It is stored in the form with named fields, as the next check shows.
    EXPECT_EQ(call("save_workspace", workspace_args(" w ", R"([[["t","select 2"]],0])")),
              ok("null"));
    auto w = stored(" w ");
    EXPECT_EQ(w["editor"],
              nlohmann::json::parse(R"({"tabs":[{"title":"t","sql":"select 2"}],"active":0})"));
    // The stored path is the canonical one, absolute and with links resolved, so the expected
    // value is resolved in the same way.
    EXPECT_EQ(w["sources"]["a"],
              std::filesystem::canonical(dir.path() / "files" / "a.csv").string());
    EXPECT_EQ(w["sample"], true);

    EXPECT_EQ(call("save_workspace", workspace_args("", editor_json())),
              error("Choose a short, non-empty name."));
    // One tab allows only the index 0, so 1 is well typed but makes the workspace invalid. The -1
    // below does not fit the type and is refused earlier, while the arguments are decoded.
    EXPECT_EQ(call("save_workspace",
                   workspace_args("w", R"({"tabs":[{"title":"t","sql":"x"}],"active":1})")),
              error(kBadWorkspace));
    auto mistyped = call("save_workspace", workspace_args("w", R"({"tabs":[],"active":-1})"));
    EXPECT_FALSE(mistyped.ok);
    EXPECT_TRUE(
        mistyped.payload.starts_with("invalid args `editor` for command `save_workspace`: "))
        << mistyped.payload;
}

TEST_F(Workspaces, LimitsOutOfRangeStopASaveBeforeAnythingIsWritten) {
    ASSERT_EQ(call("configure", R"({"limits":{"memory":64,"threads":2}})"), ok("null"));
    // `configure` accepted the 64 MB. The save needs a session, and making it from those limits
    // fails before the library is touched.
    EXPECT_EQ(call("save_workspace", workspace_args("w")),
              error("Choose 128–8192 MB memory and 1–16 threads."));
    EXPECT_FALSE(std::filesystem::exists(library_file()));
}

TEST_F(Workspaces, RestoringRebuildsTheSessionAndReportsMissingFiles) {
    import({csv("a.csv"), csv("b.csv", "id\n1\n"), csv("c.csv")}, {"a", "b", "c"});
    ASSERT_EQ(call("save_workspace", workspace_args("w", editor_json("select * from a"))),
              ok("null"));
    std::filesystem::remove(dir.path() / "files" / "a.csv");
    std::filesystem::remove(dir.path() / "files" / "c.csv");
    // This leaves a result in the old session. After the restore `fetch_rows` must say that no
    // query has run, which shows that the result did not carry over.
    ASSERT_TRUE(call("run_query", run_args("select 1", 1)).ok);
    auto before = context().sessions.entries();

    // Missing files do not fail the restore: `b` is rebuilt, and the tables whose files are gone
    // are listed by name. The editor comes back as saved, even though its SQL uses the missing
    // `a`.
    EXPECT_EQ(call("restore_workspace", R"({"name":"w"})"),
              ok(R"({"editor":{"tabs":[{"title":"Query 1","sql":"select * from a"}],"active":0},)"
                 R"("missing":["a","c"],"sample":false})"));
    EXPECT_EQ(table_names(), std::vector<std::string>{"b"});
    EXPECT_EQ(call("fetch_rows", R"({"offset":0})"), error("Run a query first."));
    // The replaced session's folder went with it.
    ASSERT_EQ(before.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(before[0].folder));
    // Still a single entry: the new session's folder was added and the old one's removed.
    EXPECT_EQ(context().sessions.entries().size(), 1u);

    // Saving again stores only the tables that came back.
    ASSERT_EQ(call("save_workspace", workspace_args("w")), ok("null"));
    // The save replaced the workspace `w`, so `a` and `c` are no longer part of it and a later
    // restore cannot bring them back.
    EXPECT_EQ(stored("w")["sources"].size(), 1u);

    // The trailing space makes it another name. The failed lookup must leave the restored session
    // alone.
    EXPECT_EQ(call("restore_workspace", R"({"name":"w "})"), error("Workspace not found."));
    EXPECT_EQ(table_names(), std::vector<std::string>{"b"});
}

TEST_F(Workspaces, AFailedRestoreKeepsTheCurrentSessionUntouched) {
    // Three saved tables, the second of which no longer imports.
    import({csv("a.csv"), csv("b.csv"), csv("c.csv")}, {"a", "b", "c"});
    ASSERT_EQ(call("save_workspace", workspace_args("w")), ok("null"));
    // The file is still there, so it is not reported as missing: a file that is gone is skipped,
    // but one that cannot be imported fails the whole restore.
    csv("b.csv", "");  // an empty file cannot be imported
    // Removing `c` makes the current session differ from the saved one. If the restore had gone
    // through or stopped halfway, the list would not be exactly a and b.
    ASSERT_EQ(call("update_table", R"({"name":"c","reload":false})"), ok("null"));
    ASSERT_TRUE(call("run_query", run_args("select * from a", 1)).ok);
    auto before = context().sessions.entries();

    EXPECT_EQ(call("restore_workspace", R"({"name":"w"})"), error("Select a non-empty data file."));
    EXPECT_EQ(table_names(), (std::vector<std::string>{"a", "b"}));
    // The result of the earlier query can still be read, so the session is the same one and not a
    // rebuilt copy with equal tables.
    EXPECT_EQ(call("fetch_rows", R"({"offset":0})"), ok(R"([["1"],["2"]])"));
    auto after = context().sessions.entries();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].folder, before[0].folder);  // the half-built session is gone
}

TEST_F(Workspaces, SampleTablesComeBackAndClashWithSavedTablesOfTheirName) {
    ASSERT_EQ(call("load_sample"), ok("null"));
    ASSERT_EQ(call("save_workspace", workspace_args("sample")), ok("null"));
    import({csv("orders.csv")}, {"mine"});
    // `mine` was imported after the save and is gone afterwards: a restore replaces the tables and
    // does not add to them.
    ASSERT_EQ(call("restore_workspace", R"({"name":"sample"})"),
              ok(R"({"editor":{"tabs":[{"title":"Query 1","sql":"select 1"}],"active":0},)"
                 R"("missing":[],"sample":true})"));
    EXPECT_EQ(table_names(), (std::vector<std::string>{"customers", "orders"}));

    // A workspace with the sample and a saved table named orders cannot be restored.
    auto library = nlohmann::json::parse(read_file(library_file()));
    // The library file is edited directly, starting from a copy of a valid workspace, so the added
    // `orders` source is the only thing that can make this restore fail.
    library["workspaces"]["clash"] = library["workspaces"]["sample"];
    library["workspaces"]["clash"]["sources"]["orders"] =
        std::filesystem::canonical(dir.path() / "files" / "orders.csv").string();
    write_file(library_file(), library.dump());
    auto clash = call("restore_workspace", R"({"name":"clash"})");
    EXPECT_FALSE(clash.ok);
    // These are the tables of the restore before, so the failed one has left that session in
    // place.
    EXPECT_EQ(table_names(), (std::vector<std::string>{"customers", "orders"}));
}

TEST_F(Workspaces, ARestoreWithoutSessionKeepsTheStoredLimits) {
    ASSERT_EQ(call("configure", R"({"limits":{"memory":256,"threads":1}})"), ok("null"));
    ASSERT_EQ(call("save_workspace", workspace_args("w")), ok("null"));
    // The save above made the session with 256 MB and one thread. These newer limits are stored,
    // but the session built by the restore still has the earlier ones: a `configure` made in
    // between does not reach it.
    ASSERT_EQ(call("configure", R"({"limits":{"memory":1024,"threads":4}})"), ok("null"));
    ASSERT_TRUE(call("restore_workspace", R"({"name":"w"})").ok);
    auto slot = context().state.session.lock();
    ASSERT_TRUE(slot && (**slot).has_value());
    EXPECT_EQ((**slot)->session.limits(), (engine::Limits{256, 1}));
}

TEST(LibraryPath, JoinsTheFileNameToTheDataFolder) {
    platform::headless::System system;
    // The folder need not exist; the path is only put together here.
    system.set_data_folder(std::filesystem::path("/home/u/.local/share/app"));
    EXPECT_EQ(library_path(system).value(),
              std::filesystem::path("/home/u/.local/share/app/library-v1.json"));

    platform::headless::System unknown;
    unknown.set_data_folder(tl::unexpected<std::string>("unknown path"));
    // The platform's reason comes through unchanged, with nothing added about the library.
    EXPECT_EQ(library_path(unknown).error(), "unknown path");
}

}  // namespace
}  // namespace korvelle::app::testkit
