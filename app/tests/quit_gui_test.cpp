// The application asked to end by a signal (a service manager's SIGTERM, Ctrl+C's SIGINT, the end
// of the login session's SIGHUP) while a query runs: it ends at once, with status 0, and the
// session's temporary folder (copies of the user's data, spill files) is gone. Runs the real
// executable with its test hooks, driven over WebDriver, under Xvfb and a session bus.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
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
using Clock = std::chrono::steady_clock;

class Folders {
  public:
    Folders() {
        for (const char* sub : {"home", "data", "cache", "config", "tmp"}) {
            fs::create_directories(root_ / sub);
        }
    }
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

    fs::path tmp() const { return root_ / "tmp"; }
    std::map<std::string, std::string> env() const {
        return {{"HOME", (root_ / "home").string()},
                {"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_CACHE_HOME", (root_ / "cache").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"TMPDIR", tmp().string()},
                {"NO_AT_BRIDGE", "1"},
                {"GTK_USE_PORTAL", "0"},
                {"GSETTINGS_BACKEND", "memory"},
                {"KORVELLE_DIALOG_ANSWERS", ""},
                {"KORVELLE_AUTOMATION", "1"}};
    }

  private:
    korvelle::testing::Scratch scratch_;
    fs::path root_ = scratch_.path();
};

std::vector<fs::path> folders_in(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_directory(ec)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// The "value" of a driver's answer; null when the driver gave none.
json value_of(const json& answer) {
    return answer.is_object() && answer.contains("value") ? answer["value"] : json();
}

// A WebDriver session on the application's window, once its page has the command bridge.
class Driven {
  public:
    explicit Driven(const Folders& folders) {
        const int inspector = free_port();
        port_ = free_port();
        auto env = folders.env();
        env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
        app_.emplace(std::vector<std::string>{KORVELLE_HOOKED_APP}, env);
        driver_.emplace(
            std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_),
                                     "--target=127.0.0.1:" + std::to_string(inspector)},
            std::map<std::string, std::string>{});
        const auto deadline = Clock::now() + 30s;
        while (session_.empty() && Clock::now() < deadline && app_->running()) {
            std::this_thread::sleep_for(100ms);
            const json s = http(port_, "POST", "/session",
                                {{"capabilities", {{"alwaysMatch", json::object()}}}});
            if (const json v = value_of(s); v.is_object() && v.contains("sessionId")) {
                session_ = v["sessionId"].get<std::string>();
            }
        }
        while (!session_.empty() && Clock::now() < deadline &&
               script("return !!window.__KORVELLE_BRIDGE__;") != true) {
            std::this_thread::sleep_for(100ms);
        }
    }

    bool ready() const { return !session_.empty(); }
    Child& app() { return *app_; }

    // Runs `body` in the page; it calls `done(value)` when it is finished.
    json run(const std::string& body) {
        return value_of(
            http(port_, "POST", "/session/" + session_ + "/execute/async",
                 {{"script", "const done = arguments[0];" + body}, {"args", json::array()}}));
    }
    json script(const std::string& body) {
        return value_of(http(port_, "POST", "/session/" + session_ + "/execute/sync",
                             {{"script", body}, {"args", json::array()}}));
    }

  private:
    int port_ = 0;
    std::string session_;
    std::optional<Child> app_;  // destroyed after the driver: both are killed by group
    std::optional<Child> driver_;
};

TEST(Quit, AnEndingSignalStopsTheQueryAndRemovesTheSessionFolder) {
    for (const int signum : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signum));
        Folders folders;
        Driven driven(folders);
        ASSERT_TRUE(driven.ready()) << "no WebDriver session on the application";
        const auto before = folders_in(folders.tmp());

        // A query that runs until it is interrupted; its session makes the temporary folder.
        const json started = driven.run(
            "const bridge = window.__KORVELLE_BRIDGE__;"
            "bridge.invoke('configure', JSON.stringify({limits: {memory: 512, threads: 2}}))"
            "  .then(() => { bridge.invoke('run_query', JSON.stringify("
            "      {sql: 'select sum(i) from range(100000000000000) t(i)', id: 901}));"
            "    done('started'); },"
            "    (e) => done('configure failed: ' + e.message));");
        ASSERT_EQ(started, "started");
        std::optional<fs::path> session;
        for (auto deadline = Clock::now() + 10s; !session && Clock::now() < deadline;) {
            for (const auto& folder : folders_in(folders.tmp())) {
                if (std::find(before.begin(), before.end(), folder) == before.end()) {
                    session = folder;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(session) << "the query made no session folder";
        std::this_thread::sleep_for(500ms);  // the statement is under way
        ASSERT_TRUE(driven.app().running());

        const auto sent = Clock::now();
        ASSERT_EQ(::kill(driven.app().pid(), signum), 0);
        const auto status = driven.app().wait(10s);
        const auto took = Clock::now() - sent;
        EXPECT_EQ(status, std::optional<int>(0));
        EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
        EXPECT_FALSE(fs::exists(*session)) << *session;
        std::printf("%s: ended after %lld ms\n", strsignal(signum),
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
}

}  // namespace
