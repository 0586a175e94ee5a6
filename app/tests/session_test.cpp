// Session commands: limits, queries, pages, cancelling, and how they wait for each other.

#include <algorithm>

#include "app/tasks.h"
#include "app/tests/harness.h"

namespace korvelle::app::testkit {
namespace {

using Clock = std::chrono::steady_clock;

// Answers are compared as whole strings, so the dashes here must stay en dashes, not hyphens.
const std::string kLimitsText = "Choose 128–8192 MB memory and 1–16 threads.";

TEST(SessionCommands, LimitsApplyWhenTheSessionIsMade) {
    Harness h;
    // 64 MB is below the minimum of 128, yet configure accepts it: limits are only stored here and
    // checked when a command first needs the session.
    EXPECT_EQ(h.call("configure", R"({"limits":{"memory":64,"threads":2}})"), ok("null"));
    EXPECT_EQ(h.call("tables"), error(kLimitsText));
    EXPECT_EQ(h.call("run_query", run_args("select 1", 1)), error(kLimitsText));
    // The refused limits must not leave a session behind, or the corrected ones below would come
    // too late to apply.
    EXPECT_FALSE(h.has_session());

    // Limits may also come as an array, in the order memory, threads: [256,1] becomes 256 MB and
    // one thread.
    EXPECT_EQ(h.call("configure", R"({"limits":[256,1]})"), ok("null"));
    EXPECT_EQ(h.call("tables"), ok("[]"));
    // Later limits do not reach the session that exists.
    EXPECT_EQ(h.call("configure", R"({"limits":{"memory":8192,"threads":16}})"), ok("null"));
    // Two things are checked: that the lock was obtained and that a session is inside. The lock is
    // held until the test ends, so no session command may be called after this line.
    auto slot = h.context().state.session.lock();
    ASSERT_TRUE(slot && (**slot).has_value());
    EXPECT_EQ((**slot)->session.limits(), (engine::Limits{256, 1}));
}

TEST(SessionCommands, WithoutConfigureTheSessionGetsTheDefaults) {
    Harness h;
    EXPECT_EQ(h.call("tables"), ok("[]"));
    auto slot = h.context().state.session.lock();
    ASSERT_TRUE(slot && (**slot).has_value());
    EXPECT_EQ((**slot)->session.limits(), (engine::Limits{512, 2}));
}

TEST(SessionCommands, QueriesPagesAndCounts) {
    Harness h;
    EXPECT_EQ(h.call("fetch_rows", R"({"offset":0})"), error("Run a query first."));
    auto preview = h.call("run_query", run_args("select i, i % 3 as m from range(250) t(i)", 4));
    ASSERT_TRUE(preview.ok) << preview.payload;
    auto parsed = nlohmann::json::parse(preview.payload);
    EXPECT_EQ(parsed["total"], 250);
    // The total counts the whole result, while the preview carries only its first 100 rows.
    EXPECT_EQ(parsed["rows"].size(), 100u);
    EXPECT_EQ(parsed["columns"][1]["name"], "m");

    // Without `sort` and with `sort` null: the same unsorted page.
    auto unsorted = h.call("fetch_rows", R"({"offset":200})");
    ASSERT_TRUE(unsorted.ok) << unsorted.payload;
    // The last page is short: 250 rows less an offset of 200 leaves 50.
    EXPECT_EQ(nlohmann::json::parse(unsorted.payload).size(), 50u);
    EXPECT_EQ(h.call("fetch_rows", R"({"offset":200,"sort":null})"), unsorted);
    auto sorted = h.call("fetch_rows", R"({"offset":0,"sort":{"desc":true,"column":0}})");
    ASSERT_TRUE(sorted.ok) << sorted.payload;
    // Sorting covers the whole result, not just one page, and compares numbers although cells
    // arrive as strings: as text, "99" would come before "249".
    EXPECT_EQ(nlohmann::json::parse(sorted.payload)[0][0], "249");
    // The array form is column, then descending. The result has columns 0 and 1, so 2 is the first
    // index out of range.
    EXPECT_EQ(h.call("fetch_rows", R"({"offset":0,"sort":[2,false]})"),
              error("Invalid sort column."));

    EXPECT_EQ(h.call("run_query", run_args("select 1;", 5)),
              error("Desktop expects one read query without embedded semicolons."));
    // The refused query also dropped the earlier result of 250 rows, so there is nothing left to
    // page through.
    EXPECT_EQ(h.call("fetch_rows", R"({"offset":0})"), error("Run a query first."));
    EXPECT_FALSE(h.running_id());

    EXPECT_EQ(h.call("load_sample"), ok("null"));
    EXPECT_EQ(h.call("count_rows", R"({"name":"orders"})"), ok("50000"));
    // The name must match exactly, case included, although DuckDB itself ignores case in table
    // names.
    EXPECT_EQ(h.call("count_rows", R"({"name":"Orders"})"), error("Invalid table name."));
}

TEST(SessionCommands, CancelInterruptsOnlyTheRunWithItsId) {
    Harness h;
    auto run = h.start("run_query", run_args(kEndlessQuery, 7));
    // Cancelling goes by the id of the running query, so the test waits until 7 is registered. A
    // cancel sent sooner could find nothing to match and leave the endless query running.
    ASSERT_TRUE(h.wait_running(7));

    EXPECT_EQ(h.call("cancel_query", R"({"id":8})"), ok("null"));
    EXPECT_EQ(run.wait_for(200ms), std::future_status::timeout);

    auto asked = Clock::now();
    EXPECT_EQ(h.call("cancel_query", R"({"id":7})"), ok("null"));
    // Cancelling only asks for the interrupt and answers without waiting for the query to stop.
    // The run reports its own end through its future.
    EXPECT_LT(Clock::now() - asked, 100ms);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.get(), error("INTERRUPT Error: Interrupted!"));
    EXPECT_FALSE(h.running_id());

    // The next run works, and a refused run leaves nothing to cancel.
    EXPECT_TRUE(h.call("run_query", run_args("select 42", 7)).ok);
    EXPECT_FALSE(h.call("run_query", run_args("drop table x", 9)).ok);
    EXPECT_FALSE(h.running_id());
}

TEST(SessionCommands, ALostPageStopsTheRunningQueryAndKeepsTheTables) {
    Harness h;
    ASSERT_EQ(h.call("load_sample"), ok("null"));
    auto run = h.start("run_query", run_args(kEndlessQuery, 5));
    ASSERT_TRUE(h.wait_running(5));

    // Losing the page has the same effect on the run as cancelling it by id, but no id is given.
    h.shell.lose_page();
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.get(), error("INTERRUPT Error: Interrupted!"));
    // The page loaded anew finds the same session and its tables.
    auto listing = h.call("tables", "{}", 10s);
    ASSERT_TRUE(listing.ok) << listing.payload;
    auto names = nlohmann::json::parse(listing.payload);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0]["name"], "customers");
    EXPECT_EQ(names[1]["name"], "orders");
    EXPECT_TRUE(h.call("run_query", run_args("select 42", 6)).ok);

    // With nothing running, losing the page changes nothing.
    h.shell.lose_page();
    EXPECT_TRUE(h.call("run_query", run_args("select 43", 7)).ok);
}

// An export is not interruptible: losing the page, again and again while the file is written,
// leaves it to its end, and the file is placed as usual.
TEST(SessionCommands, ALostPageLeavesAnExportToItsEnd) {
    Harness h;
    // The export writes the latest result, so this query must finish first. A million rows keep
    // the export busy long enough for the page to be lost in the middle of it.
    ASSERT_TRUE(
        h.call("run_query", run_args("select i, md5(i::varchar) as m from range(1000000) t(i)", 1))
            .ok);
    const auto out = h.dir.path() / "kept.csv";
    h.dialogs.script_save(out);
    auto exported = h.start("export_result", R"({"format":"CSV"})");
    int lost = 0;
    // Each wait that times out after 1 ms loses the page once more, until the export answers.
    while (exported.wait_for(1ms) != std::future_status::ready) {
        h.shell.lose_page();
        ++lost;
    }
    // Had the export finished within the first wait, no page would have been lost and the checks
    // below would prove nothing.
    EXPECT_GT(lost, 0);
    EXPECT_EQ(exported.get(), ok("true"));
    const std::string file = read_file(out);
    EXPECT_EQ(file.substr(0, 4), "i,m\n");
    // One line for the header plus 1000000 rows. A file cut short would have fewer.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1000001);
    EXPECT_TRUE(h.call("run_query", run_args("select 42", 2)).ok);
}

TEST(SessionCommands, SessionCommandsWaitForARunningQuery) {
    Harness h;
    auto run = h.start("run_query", run_args(kEndlessQuery, 1));
    ASSERT_TRUE(h.wait_running(1));
    auto listing = h.start("tables");
    // The listing needs the session that the query holds, so it can't answer until the cancel
    // below frees it.
    EXPECT_EQ(listing.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(h.call("cancel_query", R"({"id":1})"), ok("null"));
    EXPECT_EQ(listing.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(listing.get(), ok("[]"));
    EXPECT_FALSE(run.get().ok);
}

TEST(SessionCommands, QueuedSessionStepsNeverHoldUpOtherCommands) {
    Harness h;
    auto run = h.start("run_query", run_args(kEndlessQuery, 11));
    ASSERT_TRUE(h.wait_running(11));
    std::vector<std::future<Outcome>> pages;
    // Sixteen steps wait at once, so if each blocked a thread that other commands share, the calls
    // below would be held up.
    for (int i = 0; i < 16; ++i) {
        pages.push_back(h.start("fetch_rows", R"({"offset":0})"));
    }
    std::this_thread::sleep_for(100ms);  // let them all reach the session's queue

    // Each of these answers while the query runs and the pages wait for the session.
    auto asked = Clock::now();
    EXPECT_EQ(h.call("library_index", "{}", 10s),
              ok(R"({"queries":[],"workspaces":[],"recent":[]})"));
    EXPECT_EQ(h.call("configure", R"({"limits":{"memory":512,"threads":2}})", 1s), ok("null"));
    EXPECT_EQ(h.call("cancel_query", R"({"id":12})", 1s), ok("null"));
    EXPECT_LT(Clock::now() - asked, 5s);
    // The query and the pages must still be pending here; otherwise the quick answers above might
    // have come after the session was free.
    EXPECT_EQ(run.wait_for(0ms), std::future_status::timeout);
    for (auto& page : pages) {
        EXPECT_EQ(page.wait_for(0ms), std::future_status::timeout);
    }

    EXPECT_EQ(h.call("cancel_query", R"({"id":11})"), ok("null"));
    EXPECT_FALSE(run.get().ok);
    for (auto& page : pages) {
        ASSERT_EQ(page.wait_for(20s), std::future_status::ready);
        // The interrupted query left no result, so each waiting page gets its turn and then finds
        // nothing to read.
        EXPECT_EQ(page.get(), error("Run a query first."));
    }
}

TEST(Quit, StopsTheQueryAndRemovesTheSessionFolderPromptly) {
    Harness h;
    auto run = h.start("run_query", run_args(kEndlessQuery, 3));
    ASSERT_TRUE(h.wait_running(3));
    // The entry is taken before quitting because its folder path is needed afterwards, to check
    // that the folder is gone.
    auto live = h.context().sessions.entries();
    ASSERT_EQ(live.size(), 1u);
    ASSERT_TRUE(std::filesystem::exists(live[0].folder));

    auto asked = Clock::now();
    h.app.quit();
    EXPECT_LT(Clock::now() - asked, 1500ms);
    EXPECT_FALSE(std::filesystem::exists(live[0].folder));
    // The caller still gets an answer after the quit, a failed one, rather than waiting forever.
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(run.get().ok);
}

TEST(Quit, NeverWaitsLongForAStepThatHoldsTheSession) {
    Harness h;
    // Any session command makes the session; without one there would be no folder for the quit to
    // remove.
    ASSERT_EQ(h.call("tables"), ok("[]"));
    auto live = h.context().sessions.entries();
    ASSERT_EQ(live.size(), 1u);
    // A step that no interrupt reaches (as a long file copy) keeps the session.
    std::promise<void> holding;
    std::promise<void> release;
    std::promise<void> done;
    ASSERT_TRUE(h.context().runtime.workers().submit([&] {
        auto outcome = background<void>(h.context(), [&]() -> Result<void> {
            auto slot = h.context().state.session.lock();
            // Signalled only once the lock is held, so the quit below is sure to meet a session
            // that is taken.
            holding.set_value();
            release.get_future().wait();
            return {};
        });
        done.set_value();
    }));
    holding.get_future().wait();

    auto asked = Clock::now();
    h.app.quit();
    EXPECT_LT(Clock::now() - asked, 1500ms);
    // The step still holds the lock at this point, as it is released only on the next line, so the
    // folder was removed without waiting for it.
    EXPECT_FALSE(std::filesystem::exists(live[0].folder));
    release.set_value();
    // The step uses the promises on this stack by reference, so the test must not return before
    // the step has finished with them.
    done.get_future().wait();
}

}  // namespace
}  // namespace korvelle::app::testkit
