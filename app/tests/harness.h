#pragma once
// Drives the command layer as the page does: every call goes through the headless shell's main
// thread to the dispatcher as a name and argument text, and the test waits for its answer.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/state.h"
#include "platform/headless/headless.h"
#include "testing/files.h"

namespace korvelle::platform::headless {
inline void PrintTo(const Outcome& outcome, std::ostream* os) {
    *os << (outcome.ok ? "ok " : "error ") << outcome.payload;
}
inline bool operator==(const Outcome& a, const Outcome& b) {
    return a.ok == b.ok && a.payload == b.payload;
}
}  // namespace korvelle::platform::headless

namespace korvelle::app::testkit {

using namespace std::chrono_literals;
using platform::headless::Outcome;

inline Outcome ok(std::string payload) {
    return Outcome{true, std::move(payload)};
}
inline Outcome error(std::string text) {
    return Outcome{false, std::move(text)};
}

using korvelle::testing::read_file;
using korvelle::testing::Scratch;
using korvelle::testing::write_file;

struct Harness {
    Harness() : app(shell, dialogs, system, Settings{"0.6.0", "https://korvelle.example/"}) {
        system.set_data_folder(dir.path() / "data");
        system.set_resource_folder(dir.path() / "resources");
        app.attach();
    }

    // Starts a call without waiting for it.
    std::future<Outcome> start(std::string name, std::string args = "{}") {
        return shell.call(std::move(name), std::move(args));
    }

    // A call and its answer; fails the test when none comes in time.
    Outcome call(std::string name, std::string args = "{}",
                 std::chrono::milliseconds timeout = 60s) {
        auto answer = start(name, std::move(args));
        if (answer.wait_for(timeout) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer in time";
            return error("(no answer)");
        }
        return answer.get();
    }

    Context& context() { return app.context(); }

    bool has_session() {
        auto slot = context().state.session.lock();
        return slot && (**slot).has_value();
    }

    // The id of the query registered as running, if any.
    std::optional<std::uint32_t> running_id() {
        auto slot = context().state.running->lock();
        if (!slot || !(**slot)) {
            return std::nullopt;
        }
        return (**slot)->id;
    }

    // Waits until the query with this id is registered as running.
    bool wait_running(std::uint32_t id, std::chrono::milliseconds timeout = 30s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (running_id() == id) {
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    std::filesystem::path library_file() const { return dir.path() / "data" / "library-v1.json"; }

    Scratch dir;
    platform::headless::Shell shell;
    platform::headless::Dialogs dialogs;
    platform::headless::System system;
    App app;
};

// A query that runs until it is interrupted.
inline constexpr std::string_view kEndlessQuery = "select sum(i) from range(100000000000000) t(i)";

inline std::string run_args(std::string_view sql, std::uint32_t id) {
    nlohmann::json args = {{"sql", std::string(sql)}, {"id", id}};
    return args.dump();
}

}  // namespace korvelle::app::testkit
