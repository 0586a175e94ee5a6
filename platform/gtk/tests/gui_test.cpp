// GUI tests: each starts the probe (a small application on the GTK platform, see probe.cpp) on the
// display of the test run and checks what it reports. Run under Xvfb and a session bus.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/files.h"
#include "testing/process.h"
#include "testing/webdriver.h"

namespace {

using namespace std::chrono_literals;
using korvelle::testing::Child;
using korvelle::testing::free_port;
using korvelle::testing::http;
using nlohmann::json;
namespace fs = std::filesystem;

class Home {
  public:
    const fs::path& root() const { return root_; }
    std::map<std::string, std::string> env() const {
        return {{"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_CACHE_HOME", (root_ / "cache").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"NO_AT_BRIDGE", "1"},
                {"GTK_USE_PORTAL", "0"}};
    }

  private:
    korvelle::testing::Scratch scratch_;
    fs::path root_ = scratch_.path();
};

// Runs the probe in `mode` and answers its reports, the last one first.
std::vector<json> probe(const Home& home, const std::vector<std::string>& args,
                        std::map<std::string, std::string> extra = {}) {
    auto env = home.env();
    // merge leaves keys that are already present alone, so extra can add variables such as DISPLAY
    // but cannot replace those from Home.
    env.merge(extra);
    std::vector<std::string> argv{KORVELLE_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, env);
    EXPECT_TRUE(child.started());
    std::vector<json> reports;
    // Longer than the 40 s after which the probe gives up by itself, so its "timed out" report
    // still arrives. The automation mode, with its 120 s, is not started through here.
    const auto deadline = std::chrono::steady_clock::now() + 45s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = child.line(1s);
        if (!line) {
            // A second without a line means the end only if the child has stopped. A probe that is
            // merely quiet is asked again.
            if (!child.running()) {
                break;
            }
            continue;
        }
        // Other output, such as warnings from GTK, is skipped. The prefix is 7 characters long,
        // and reports are kept in the order printed, so reports[0] is the first one.
        if (line->rfind("REPORT ", 0) == 0) {
            reports.push_back(json::parse(line->substr(7)));
        }
    }
    child.wait(10s);
    return reports;
}

// For modes that report exactly once. Without a report the count check fails, and an empty object
// is returned so that back() is not called on an empty vector.
json only_report(const Home& home, const std::vector<std::string>& args,
                 std::map<std::string, std::string> extra = {}) {
    auto reports = probe(home, args, std::move(extra));
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? json::object() : reports.back();
}

TEST(Bridge, CarriesTextBothWaysUnchanged) {
    Home home;
    const json r = only_report(home, {"bridge"});
    ASSERT_FALSE(r.contains("failure")) << r.dump();
    // Key order, escapes, non-ASCII and out-of-range numbers survive: the answer is the same text.
    EXPECT_TRUE(r["echo"].get<bool>());
    EXPECT_TRUE(r["error"]["isError"].get<bool>());
    EXPECT_TRUE(r["errorSame"].get<bool>()) << r["error"].dump();
    EXPECT_EQ(r["late"]["value"], "\"late\"");    // answered later from another thread
    EXPECT_EQ(r["badError"], "bad \uFFFD name");  // bytes that are not UTF-8 are shown, not lost
    EXPECT_EQ(r["badValue"], "\"a\uFFFD\"");
    EXPECT_TRUE(r["badLong"].get<bool>());  // also far into a long answer
    EXPECT_TRUE(r["longEcho"].get<bool>());
    EXPECT_EQ(r["bigEcho"], json({true, true, true}));  // answers that travel apart from the reply
    EXPECT_TRUE(r["badHuge"].get<bool>());
    // The three answers of 256 KiB or more went to the relay, not through the reply.
    EXPECT_EQ(r["handedOver"], json({{"taken", 3}, {"dropped", 0}}));
    EXPECT_TRUE(r["answerHidden"].get<bool>());  // the relay's hand-over is not the page's
    EXPECT_EQ(r["unanswered"]["message"], "The command ended without an answer.");
    EXPECT_EQ(r["notString"]["message"],
              "invoke takes a command name and the JSON text of its arguments");
    EXPECT_TRUE(r["frozen"].get<bool>());
    EXPECT_TRUE(r["replaceRefused"].get<bool>());
    EXPECT_TRUE(r["stillThere"].get<bool>());
    EXPECT_EQ(r["events"], json({"a:null", "c:null", "c:{\"k\":\"é\"}"}));
    RecordProperty("trivial_call_ms", std::to_string(r["trivialMs"].get<double>()));
    RecordProperty("page_100x20_ms", std::to_string(r["pageMs"].get<double>()));
    std::printf("round trip: trivial call %.2f ms, 100x20 page %.2f ms\n",
                r["trivialMs"].get<double>(), r["pageMs"].get<double>());
    EXPECT_LT(r["trivialMs"].get<double>(), 20.0);
}

TEST(Bridge, HostileCallsAreAnsweredAndOnlyThePageItselfIsHeard) {
    Home home;
    const json r = only_report(home, {"hostile"});
    std::printf("hostile: %s\n", r.dump().c_str());
    ASSERT_FALSE(r.contains("failure")) << r.dump();
    // Name and arguments arrive whole, NUL and all, for the dispatcher's byte-exact rules.
    EXPECT_EQ(r["nulName"]["value"],
              json({{"name", std::string("bytes\0x", 7)}, {"args", "{}"}}).dump());
    EXPECT_EQ(r["nulArgs"]["value"],
              json({{"name", "bytes"}, {"args", std::string("{\"a\":1}\0garbage", 15)}}).dump());
    // No script of the page can post to the channel itself; whatever else it hands to the
    // bridge is answered with a refusal, never left waiting.
    for (const auto& [what, outcome] : r["malformed"].items()) {
        EXPECT_EQ(outcome, json({{"unreachable", true}})) << what;  // the page has no channel
    }
    for (const auto& [what, outcome] : r["relayed"].items()) {
        ASSERT_TRUE(outcome.is_object()) << what << " " << outcome.dump();
        EXPECT_EQ(outcome["ok"], false) << what << " " << outcome.dump();
        EXPECT_FALSE(outcome["message"].get<std::string>().empty()) << what;
    }
    // Frames of the page are refused, sandboxed or not; the page's own calls still work.
    for (const char* frame : {"sandboxed", "srcdoc", "blank"}) {
        const std::string seen = r[frame].get<std::string>();
        EXPECT_TRUE(seen == "no handler" || seen == "no frame") << frame << ": " << seen;
    }
    EXPECT_EQ(r["stillWorks"]["value"], "{}");
    EXPECT_TRUE(r["keeperHidden"].get<bool>());
}

TEST(Bridge, LongAnswersGoOnlyToThePageLoadThatAsked) {
    Home home;
    const json r = only_report(home, {"reload"});
    ASSERT_FALSE(r.contains("failure")) << r.dump();
    // Six answers of 4 MiB, held until the page that asked was loaded again: none is handed to
    // the page shown now.
    EXPECT_EQ(r["stale"], json({{"taken", 0}, {"dropped", 6}}));
    EXPECT_TRUE(r["live"].get<bool>());
    EXPECT_EQ(r["after"], json({{"taken", 1}, {"dropped", 0}}));
    // The relay takes a text only under the key of a call of its own.
    EXPECT_EQ(r["foreignKey"], "\"false\"");
}

TEST(Bridge, AKeptTextOutlivesTheWebProcess) {
    Home home;
    const json r = only_report(home, {"keep"});
    ASSERT_FALSE(r.contains("failure")) << r.dump();
    EXPECT_EQ(r["keptAtStart"], nullptr);
    EXPECT_EQ(r["kept"], std::string("tabs é 𝄞 ") + '\0' + " \u2028 \"q\" \\ </script> end");
    EXPECT_TRUE(r["notText"].get<bool>());
}

TEST(Bridge, ListeningNeedsTheCapability) {
    Home home;
    // In this mode the probe empties the capability's permissions, while its command handler stays
    // the same.
    const json r = only_report(home, {"nolisten"});
    EXPECT_EQ(r["refused"], "Listening to events is not permitted.");
    EXPECT_EQ(r["echo"], "{}");  // commands need no permission
}

TEST(Policy, PageLoadsUnderItsSecurityPolicy) {
    Home home;
    const json r = only_report(home, {"policy"});
    ASSERT_FALSE(r.contains("failure")) << r.dump();
    EXPECT_EQ(r["violationsAtLoad"], json::array());
    EXPECT_TRUE(r["styleApplied"].get<bool>());  // the nonce of the one style element
    EXPECT_TRUE(r["nonceFilled"].get<bool>());
    ASSERT_EQ(r["nonces"].size(), 2u);
    EXPECT_NE(r["nonces"][0], r["nonces"][1]);  // fresh on every load
    EXPECT_EQ(r["ownFetch"], "200");
    EXPECT_EQ(r["missing"], "refused");  // nothing but the embedded files is served
    EXPECT_EQ(r["dataImage"], "loaded");
    EXPECT_EQ(r["image"], "blocked");
    EXPECT_EQ(r["fetch"], "blocked");
    EXPECT_EQ(r["eval"], "blocked");
    // A browser ignores 'unsafe-inline' once the directive holds a nonce, so a style element
    // without the nonce is refused although the policy still lists the keyword.
    EXPECT_EQ(r["unnoncedStyle"], "blocked");
    // One violation for each of the four blocked attempts above. The eval counts under script-src
    // even though the policy leaves scripts to default-src.
    EXPECT_EQ(r["violations"], json({"connect-src", "img-src", "script-src", "style-src-elem"}));
}

TEST(Policy, TheEmbeddedPageMountsWithoutViolations) {
    if (!KORVELLE_HAS_PAGE) {
        GTEST_SKIP() << "built without ui/";
    }
    Home home;
    // The numbers come from the second load, since the probe first has to install its violation
    // recorder and reload.
    const json r = only_report(home, {"realpage"});
    ASSERT_FALSE(r.contains("failure")) << r.dump();
    EXPECT_EQ(r["violations"], json::array());
    EXPECT_TRUE(r["mounted"].get<bool>());
    EXPECT_EQ(r["sheets"], 1);
    EXPECT_GE(r["rendered"].get<int>(), 1);
    EXPECT_EQ(r["title"], "Korvelle");
}

TEST(Guard, OtherPagesNeverReachTheCommands) {
    Home home;
    const fs::path foreign = home.root() / "dropped.html";
    std::ofstream(foreign) << R"(<!doctype html><title>x</title><script>
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvelle;
const b = typeof window.__KORVELLE_BRIDGE__;
if (!h) document.title = "done no channel " + b;
else h.postMessage(["echo", "{}"]).then((v) => document.title = "done answered " + b + " " + v,
                                   (e) => document.title = "done refused " + b + " " + e.message);
</script>)";
    const std::string uri = "file://" + foreign.string();

    // The page itself, and a load from outside the page (as WebKit loads a dropped file).
    for (const std::string& target : {uri, std::string("https://127.0.0.1:9/")}) {
        const json r = only_report(home, {"navigate", target});
        EXPECT_EQ(r["href"], "korvelle://app/index.html") << target;
        EXPECT_TRUE(r["bridge"].get<bool>()) << target;
    }
    EXPECT_EQ(only_report(home, {"load", uri})["uri"], "korvelle://app/index.html");

    // With the navigation guard switched off, the foreign page loads but gets neither the bridge
    // nor the channel (which only the bridge's own script world has).
    const json r = only_report(home, {"foreign", uri});
    EXPECT_EQ(r["uri"], uri);
    EXPECT_EQ(r["title"], "no channel undefined");
}

TEST(Storage, SurvivesRestartInPrivateFolders) {
    Home home;
    // Both probes run on one Home. The first must find nothing stored, and the second must find
    // the value the first one left, although that process has ended.
    EXPECT_EQ(only_report(home, {"storage", "first"})["before"], nullptr);
    EXPECT_EQ(only_report(home, {"storage", "second"})["before"], "first");
    for (const char* base : {"data", "cache"}) {
        // The probe sets its identifier to app.korvelle.Probe, yet the folder carries the
        // application's own name, so the storage path does not follow the identifier.
        const fs::path dir = home.root() / base / "app.korvelle.Korvelle" / "webkit";
        // The word struct is needed because the function stat hides the type of the same name.
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
        // The mask leaves just the permission bits: the owner has full access, group and others
        // have none.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_TRUE(fs::exists(home.root() / "data/app.korvelle.Korvelle/webkit/localstorage"));
}

TEST(Dialogs, NativeDialogsCarryTheirFilter) {
    Home home;
    const fs::path files = home.root() / "files";
    fs::create_directories(files);
    for (const char* name : {"a.csv", "b.TSV", "c.txt", "d.sql"}) {
        std::ofstream(files / name) << "x";
    }
    // The desktop's own list of recently used files, with one entry of another program.
    const fs::path recent = home.root() / "data" / "recently-used.xbel";
    const std::string listed =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/standards/"
        "desktop-bookmarks\" xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">"
        "<bookmark href=\"file:///elsewhere/notes.txt\" added=\"2026-01-01T00:00:00Z\" "
        "modified=\"2026-01-01T00:00:00Z\" visited=\"2026-01-01T00:00:00Z\"><info><metadata "
        "owner=\"http://freedesktop.org\"><mime:mime-type "
        "type=\"text/plain\"/><bookmark:applications>"
        "<bookmark:application name=\"editor\" exec=\"&apos;editor %u&apos;\" "
        "modified=\"2026-01-01T00:00:00Z\" count=\"1\"/></bookmark:applications></metadata></info>"
        "</bookmark></xbel>\n";
    korvelle::testing::write_file(recent, listed);
    const json r = only_report(home, {"dialog", files.string()});
    ASSERT_FALSE(r.contains("failure")) << r.dump();
    ASSERT_EQ(r["dialogs"].size(), 3u);
    const json& open = r["dialogs"][0];
    EXPECT_EQ(open["label"], "Data files");
    EXPECT_EQ(open["filters"], 1);
    EXPECT_EQ(open["admitted"],
              json({"a.csv", "B.TSV", "c.Json", "d.JSONL", "e.ndjson", "f.PARQUET"}));
    EXPECT_TRUE(open["multiple"].get<bool>());
    EXPECT_EQ(open["title"], "");
    EXPECT_FALSE(open["transient"].get<bool>());
    const json& save = r["dialogs"][1];
    EXPECT_TRUE(save["save"].get<bool>());
    EXPECT_EQ(save["label"], "csv");
    EXPECT_EQ(save["admitted"], json({"a.csv"}));
    EXPECT_EQ(save["name"], "result.csv");
    EXPECT_FALSE(save["overwrite_confirmation"].get<bool>());
    EXPECT_EQ(r["dialogs"][2]["admitted"], json({"i.sql", "J.SQL"}));
    EXPECT_FALSE(r["dialogs"][2]["multiple"].get<bool>());

    // Every file the filter shows (the .txt and .sql files are not), and the typed name with the
    // filter's extension added.
    EXPECT_EQ(r["open"], json({(files / "a.csv").string(), (files / "b.TSV").string()}));
    EXPECT_EQ(r["save"], (files / "out.csv").string());
    EXPECT_EQ(r["cancelled"], 0);
    // The application keeps its own list of recent files: its dialogs add nothing to the desktop's.
    EXPECT_EQ(korvelle::testing::read_file(recent), listed);
}

TEST(Drop, FilesDroppedOnThePageReachTheDropHandler) {
    Home home;
    const std::string dir = home.root().string();
    // Nothing is created at these paths, so a drop is passed on without the files existing. The
    // https address is left out as it names no local file, and %20 and %C3%A9 arrive decoded as a
    // space and é.
    const std::vector<std::string> uris = {
        "file://" + dir + "/a.csv", "file://" + dir + "/with%20space%C3%A9.csv",
        "https://example.com/x.csv", "file://" + dir + "/folder"};
    std::vector<std::string> args{"drop"};
    args.insert(args.end(), uris.begin(), uris.end());
    const auto reports = probe(home, args);
    // The first report comes from the probe's drop handler, the second from the page after it
    // received the event.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0]["dropped"],
              json({dir + "/a.csv", dir + "/with spaceé.csv", dir + "/folder"}));
    // The page got its drag events, but not the drop, and then the event with no payload.
    EXPECT_EQ(reports[1]["payload"], "null");
    EXPECT_EQ(reports[1]["seen"], json({"dragenter", "dragover", "dragleave"}));

    args[0] = "hover";  // dragged over the page and back: no drop
    const auto hovered = probe(home, args);
    ASSERT_EQ(hovered.size(), 1u);
    // The drop handler would report a list of paths. The value false comes from the probe's timer
    // and means that no drop arrived in the meantime.
    EXPECT_EQ(hovered[0]["dropped"], false);
}

TEST(Window, ContextMenuKeepsNoWayToLeaveThePage) {
    Home home;
    const json r = only_report(home, {"menu"});
    // Besides the navigation items, the separators at the start and the end are gone and the
    // doubled ones are merged.
    EXPECT_EQ(r["left"], json({r["copy"], "separator", r["paste"]}));
}

TEST(Window, StartFailuresAreReportedAsText) {
    Home home;
    EXPECT_EQ(only_report(home, {"nopage"})["run_error"],
              "the page file /index.html is not embedded");
    // No display server is expected at this number. The failure must come back from run() as text
    // instead of ending the process inside GTK.
    const json r = only_report(home, {"bridge"}, {{"DISPLAY", ":97531"}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(r["run_error"], "cannot open display :97531");
    const json early = only_report(home, {"early-emit"});
    EXPECT_EQ(early["error"], "The window is not open.");
}

TEST(Window, SecondStartLeavesTheFirstWindow) {
    Home home;
    Child first({KORVELLE_PROBE, "idle"}, home.env());
    // Gives the first probe time to register as the running instance. If both started together,
    // either could take that role.
    std::this_thread::sleep_for(2s);
    Child second({KORVELLE_PROBE, "idle"}, home.env());
    EXPECT_EQ(second.wait(10s), std::optional<int>(0));  // hands over to the first and ends
    // Asked last and without waiting: no exit status yet means that the first probe is still
    // running.
    EXPECT_EQ(first.wait(0ms), std::nullopt);            // which still runs (and is now killed)
}

// ---- WebDriver --------------------------------------------------------------------------------

TEST(Automation, WebDriverDrivesTheWindow) {
    Home home;
    // Two ports are in play: the application's inspector listens on the first, and the driver
    // connects to it while serving the test's requests on the second.
    const int inspector = free_port();
    const int driver_port = free_port();
    Child app({KORVELLE_PROBE, "automation"}, [&] {
        auto env = home.env();
        env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
        return env;
    }());
    std::this_thread::sleep_for(1500ms);
    Child driver({"WebKitWebDriver", "--port=" + std::to_string(driver_port),
                  "--target=127.0.0.1:" + std::to_string(inspector)},
                 {});
    json session;
    // The driver may not be listening yet, so the session request is repeated up to 50 times at
    // steps of 100 ms until an answer has a value.
    for (int i = 0; i < 50 && !session.contains("value"); ++i) {
        std::this_thread::sleep_for(100ms);
        session = http(driver_port, "POST", "/session",
                       {{"capabilities", {{"alwaysMatch", json::object()}}}});
    }
    ASSERT_TRUE(session["value"].contains("sessionId")) << session.dump();
    EXPECT_EQ(session["value"]["capabilities"]["browserName"], "Korvelle Preview");
    const std::string id = session["value"]["sessionId"];
    // The driver appends its callback after the given arguments. As args is empty, the callback is
    // arguments[0]. With "b" before "a", a round trip that parsed and sorted the keys would be
    // noticed.
    const json found =
        http(driver_port, "POST", "/session/" + id + "/execute/async",
             {{"script",
               "const done = arguments[0];"
               "window.__KORVELLE_BRIDGE__.invoke('echo', '{\"b\":1,\"a\":2}').then(done);"},
              {"args", json::array()}});
    EXPECT_EQ(found["value"], "{\"b\":1,\"a\":2}") << found.dump();
    const json title = http(driver_port, "GET", "/session/" + id + "/title");
    EXPECT_EQ(title["value"], "probe");
    http(driver_port, "DELETE", "/session/" + id);
}

}  // namespace
