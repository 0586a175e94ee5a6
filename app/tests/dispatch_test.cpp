// The dispatcher, argument decoding through it, the drop handler and poisoned locks.

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "app/commands.h"
#include "app/tasks.h"
#include "app/tests/harness.h"

namespace korvelle::app::testkit {
namespace {

TEST(Dispatch, NamesMatchExactly) {
    Harness h;
    // The name is matched and echoed as sent, with no trimming or change of case: "tables " must
    // come back with its space, which leaves two before "not found".
    for (const char* name : {"Tables", "tables ", " tables", "TABLES", "", "tables\n"}) {
        EXPECT_EQ(h.call(name), error(fmt::format("Command {} not found", name))) << name;
    }
    // A command added or removed changes this count, so it has to be updated together with the
    // list.
    EXPECT_EQ(App::commands().size(), 23u);
    EXPECT_FALSE(h.has_session());
}

TEST(Dispatch, BadArgumentsRejectTheCallBeforeAnythingRuns) {
    Harness h;
    const std::string id_refused = "invalid args `id` for command `run_query`: ";
    struct Case {
        const char* args;
        std::string expected;
    };
    // Each row breaks one argument and leaves the other valid or absent. 4294967296 is one more
    // than a u32 holds, so it counts as a bad value, while 1.5 counts as a bad type.
    const Case cases[] = {
        {R"({"sql":"select 1"})", id_refused + "command run_query missing required key id"},
        {R"({"sql":"select 1","id":-1})", id_refused + "invalid value: integer `-1`, expected u32"},
        {R"({"sql":"select 1","id":1.5})",
         id_refused + "invalid type: floating point `1.5`, expected u32"},
        {R"({"sql":"select 1","id":4294967296})",
         id_refused + "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":1})",
         "invalid args `sql` for command `run_query`: command run_query missing required key sql"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.call("run_query", c.args), error(c.expected)) << c.args;
    }
    // Nothing ran: no session was made for any of them.
    EXPECT_FALSE(h.has_session());

    // Arguments are decoded in order; the first bad one is named.
    EXPECT_EQ(h.call("save_query", R"({"name":1,"sql":2})").payload,
              "invalid args `name` for command `save_query`: invalid type: integer `1`, "
              "expected a string");
    // `recent` is valid here, but `dropped` is required even when a recent entry is asked for.
    EXPECT_EQ(h.call("pick_files", R"({"recent":0})").payload,
              "invalid args `dropped` for command `pick_files`: command pick_files missing "
              "required key dropped");
    // A deeply nested editor is refused, not followed.
    std::string deep =
        R"({"name":"w","editor":)" + std::string(50000, '[') + std::string(50000, ']') + "}";
    // `name` is present and well formed, yet the refusal carries its key: the nesting spoils the
    // whole text, and the first argument decoded is the one to report it.
    auto refused = h.call("save_workspace", deep);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.payload.starts_with("invalid args `name` for command `save_workspace`"));
    EXPECT_FALSE(h.has_session());
}

TEST(Dispatch, CommandsWithoutArgumentsRefuseTextThatIsNoObject) {
    Harness h;
    // The first three texts do not parse and share one reason. The other four are valid JSON of
    // another kind, and the reason names the kind found.
    const std::pair<const char*, const char*> texts[] = {
        {"garbage", "expected a JSON object of arguments"},
        {"", "expected a JSON object of arguments"},
        {"{\"a\":1", "expected a JSON object of arguments"},
        {"[]", "invalid type: sequence, expected a map of arguments"},
        {"null", "invalid type: null, expected a map of arguments"},
        {"\"x\"", "invalid type: string \"x\", expected a map of arguments"},
        {"7", "invalid type: integer `7`, expected a map of arguments"},
    };
    // These commands read no argument, so without a check of their own a broken text would go
    // unnoticed. `read_sql` and the two openers would then show a dialog or open something, which
    // the checks after the loop rule out.
    for (const char* name : {"product_status", "open_product_page", "open_notices", "load_sample",
                             "tables", "read_sql", "library_index"}) {
        for (const auto& [text, reason] : texts) {
            EXPECT_EQ(h.call(name, text),
                      error(fmt::format("invalid args for command `{}`: {}", name, reason)))
                << name << " " << text;
        }
    }
    // Nothing ran: no session, no dialog, no opener.
    EXPECT_FALSE(h.has_session());
    EXPECT_TRUE(h.dialogs.requests().empty());
    EXPECT_TRUE(h.system.opened().empty());
    // Extra keys are still ignored.
    EXPECT_EQ(h.call("tables", R"({"unused":1})"), ok("[]"));
}

TEST(Dispatch, DirectCommandsFinishOnTheDeliveringThread) {
    Harness h;
    for (const auto& [name, args] :
         {std::pair{"configure", R"({"limits":{"memory":256,"threads":1}})"},
          std::pair{"cancel_query", R"({"id":3})"}}) {
        bool answered = false;
        std::string payload;
        // The reply writes to locals of this loop by reference, which works only because it is
        // called before `dispatch` returns. Moving either command to a worker would leave the
        // reply writing to variables that are gone.
        h.app.dispatch(platform::Call{name, args, [&](bool ok, std::string text) {
                                          answered = ok;
                                          payload = std::move(text);
                                      }});
        EXPECT_TRUE(answered) << name;  // before dispatch returned
        EXPECT_EQ(payload, "null");
    }
    // `lock()` gives a result that holds the lock, so the value takes two dereferences: one for
    // the result and one for the lock. A poisoned mutex would make the result an error, hence the
    // check first.
    auto limits = h.context().state.limits.lock();
    ASSERT_TRUE(limits);
    EXPECT_EQ(**limits, (engine::Limits{256, 1}));
}

TEST(Dispatch, ConfigureStoresLimitsWithoutCheckingThem) {
    Harness h;
    // Both numbers are out of range: a session needs 128–8192 MB and 1–16 threads. They are
    // refused only when a session is to be made from them. The extra `theme` key is ignored.
    EXPECT_EQ(h.call("configure", R"({"limits":{"memory":64,"threads":99,"theme":"dark"}})"),
              ok("null"));
    auto limits = h.context().state.limits.lock();
    ASSERT_TRUE(limits);
    EXPECT_EQ(**limits, (engine::Limits{64, 99}));
}

TEST(Drop, EachDropReplacesThePathsAndTellsThePage) {
    Harness h;
    // None of these paths has to exist: the handler stores what it is given, folders included, and
    // `pick_files` judges it later.
    h.shell.drop({"/a/one.csv", "/a/folder"});
    h.shell.drop({"/b/two.csv"});
    {
        // The block releases the lock before the next drop, whose handler writes the same list and
        // could not get at it while this test holds it.
        auto dropped = h.context().state.dropped.lock();
        ASSERT_TRUE(dropped);
        EXPECT_EQ(**dropped, (std::vector<std::filesystem::path>{"/b/two.csv"}));
    }
    h.shell.drop({});
    {
        auto dropped = h.context().state.dropped.lock();
        ASSERT_TRUE(dropped);
        // An empty drop is a drop as well: it clears the earlier path instead of leaving it for
        // the next pick.
        EXPECT_TRUE((**dropped).empty());
    }
    auto events = h.shell.events();
    // Three drops give three events, the empty one included. The payload carries no paths, so the
    // page learns only that something was dropped and gets the names through `pick_files`.
    ASSERT_EQ(events.size(), 3u);
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "korvelle-drop");
        EXPECT_EQ(event.payload, "null");
    }
    // A failed emit is ignored: the paths are kept all the same.
    h.shell.fail_emit(true);
    h.shell.drop({"/c/three.csv"});
    auto dropped = h.context().state.dropped.lock();
    ASSERT_TRUE(dropped);
    EXPECT_EQ((**dropped).size(), 1u);
}

TEST(Start, ARunWithoutAJournalSaysSoInOneLine) {
    struct Case {
        const char* what;
        bool resolvable;  // else the platform cannot name the data folder
        std::string reason;
    };
    const Case cases[] = {
        {"unknown data folder", false, "unknown path"},
        {"data folder that is a file", true, "Not a directory"},
    };
    for (const auto& c : cases) {
        Harness h;
        if (c.resolvable) {
            // A plain file where the data folder should be makes every path below it fail with
            // "Not a directory".
            write_file(h.dir.path() / "data", "");
        } else {
            h.system.set_data_folder(tl::unexpected(std::string("unknown path")));
        }
        ::testing::internal::CaptureStderr();
        // The harness attaches the app but does not start it, so the captured text is what `start`
        // itself writes. That the call returns at all shows that a run goes on without its
        // journal.
        h.app.start();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.what << ": " << said;
        EXPECT_TRUE(said.starts_with("No journal of temporary files (")) << c.what << ": " << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << c.what << ": " << said;
    }
}

// Runs a blocking step that throws while it holds one of the state's mutexes.
template <class T>
std::string fail_holding(Context& context, base::Guarded<T>& mutex) {
    // `background` runs the step right here on the test's thread. The throw unwinds through
    // `held`, which leaves the mutex poisoned, and `caught` then turns the exception into the text
    // given back.
    auto outcome = background<void>(context, [&mutex]() -> Result<void> {
        // The lock needs a name: a temporary would be released at the end of this line, before the
        // throw, and the mutex would stay usable.
        auto held = mutex.lock();
        throw std::runtime_error("step failed");
    });
    return outcome ? "" : outcome.error();
}

TEST(Poisoning, AFailedSessionStepStopsSessionCommandsOnly) {
    Harness h;
    auto text = fail_holding(h.context(), h.context().state.session);
    EXPECT_TRUE(text.starts_with("task ")) << text;
    // The task's id stands between the two parts and depends on how many were given out before, so
    // only the start and the end are compared.
    EXPECT_TRUE(text.ends_with(" panicked with message \"step failed\"")) << text;

    // These commands come from different groups and have valid arguments, so the poisoned session
    // is what they have in common. They must answer the fixed text and not hang or build a new
    // session.
    for (const auto& [name, args] :
         {std::pair{"tables", "{}"}, std::pair{"run_query", R"({"sql":"select 1","id":1})"},
          std::pair{"count_rows", R"({"name":"a"})"}, std::pair{"load_sample", "{}"}}) {
        EXPECT_EQ(h.call(name, args), error(std::string(base::kPoisonedText))) << name;
    }
    // Commands that never take the session mutex still work.
    EXPECT_EQ(h.call("library_index"), ok(R"({"queries":[],"workspaces":[],"recent":[]})"));
    EXPECT_EQ(h.call("configure", R"({"limits":{"memory":512,"threads":2}})"), ok("null"));
    EXPECT_EQ(h.call("cancel_query", R"({"id":1})"), ok("null"));
    // This is the command's usual answer without an update setup, so it shows that the command got
    // as far as its own check.
    EXPECT_EQ(h.call("check_update"), error("Updates are not configured."));
}

TEST(Poisoning, OtherMutexesAnswerThePoisonedTextAndDropsAreIgnored) {
    Harness h;
    auto& state = h.context().state;
    // The session mutex is left out on purpose of the final check: when `tables` fails there, the
    // cause has to be the limits it needs to make a session.
    fail_holding(h.context(), state.dropped);
    fail_holding(h.context(), state.limits);
    fail_holding(h.context(), *state.running);
    fail_holding(h.context(), state.library_lock);
    fail_holding(h.context(), state.sources);
    const std::string poisoned(base::kPoisonedText);

    h.shell.drop({"/x.csv"});
    // No event goes out either: with the list out of reach nothing was stored, and the page is not
    // told of a drop it could not pick up.
    EXPECT_TRUE(h.shell.events().empty());
    EXPECT_EQ(h.call("pick_files", R"({"dropped":true})"), error(poisoned));
    // `configure` meets the poisoned `limits`, `cancel_query` the poisoned `running`, and the two
    // library updates further down the poisoned `library_lock`.
    EXPECT_EQ(h.call("configure", R"({"limits":{"memory":512,"threads":2}})"), error(poisoned));
    EXPECT_EQ(h.call("cancel_query", R"({"id":1})"), error(poisoned));
    EXPECT_EQ(h.call("import_files", R"({"names":["a"],"remember":false})"), error(poisoned));
    EXPECT_EQ(h.call("save_query", R"({"name":"q","sql":"select 1"})"), error(poisoned));
    EXPECT_EQ(h.call("remove_saved", R"({"kind":"recent","name":""})"), error(poisoned));
    // Plain reads of the library take no lock.
    EXPECT_TRUE(h.call("library_index").ok);
    // A session can no longer be made: its limits are behind a poisoned mutex.
    EXPECT_EQ(h.call("tables"), error(poisoned));
}

TEST(Answers, ErrorTextsAreMadeValidUtf8) {
    Harness h;
    // The save dialog answers a path whose folder is missing and not valid UTF-8: the error
    // names the temporary file's path, whose bad byte becomes U+FFFD.
    h.dialogs.script_save(h.dir.path() / "missing\xff" / "q.sql");
    auto answer = h.call("write_sql", R"({"sql":"select 1"})");
    ASSERT_FALSE(answer.ok);
    // The single byte FF has become the three bytes EF BF BD. The `/.tmp` after it shows that the
    // text is first written to a temporary file beside the chosen one, so the missing folder
    // already stops that step.
    EXPECT_NE(answer.payload.find("missing\xEF\xBF\xBD/.tmp"), std::string::npos) << answer.payload;
    EXPECT_TRUE(answer.payload.starts_with("No such file or directory at path \""));
}

}  // namespace
}  // namespace korvelle::app::testkit
