/*
 * Makes replies whose copies share one state, so the first answer wins and the end of the last
 * copy answers a call still open.
 */
#include <atomic>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace korvelle::platform {

namespace {

struct Once {
    std::function<void(bool, std::string)> send;
    std::atomic<bool> answered{false};

    void answer(bool ok, std::string payload) {
        // Exchange sets the flag and reads its old value in one step, so of two racing threads
        // just one sends.
        if (answered.exchange(true)) {
            return;
        }
        // Also reached from the destructor, where an escaping exception would terminate the
        // process.
        try {
            send(ok, std::move(payload));
        } catch (...) {
            // The page's side is gone or out of memory: nothing is left to tell.
        }
    }

    ~Once() {
        if (!answered.load()) {
            answer(false, std::string(kNoAnswerText));
        }
    }
};

}  // namespace

std::string not_found_text(std::string_view name) {
    std::string text = "Command ";
    text += name;
    text += " not found";
    return text;
}

Reply once(std::function<void(bool ok, std::string payload)> send) {
    auto state = std::make_shared<Once>();
    state->send = std::move(send);
    return [state](bool ok, std::string payload) { state->answer(ok, std::move(payload)); };
}

}  // namespace korvelle::platform
