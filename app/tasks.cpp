#include "app/tasks.h"

#include <atomic>

#include "base/text.h"

namespace korvelle::app {

struct Answer::State {
    platform::Reply reply;
    std::atomic<bool> answered{false};

    void send(bool ok, std::string payload) {
        if (answered.exchange(true)) {
            return;
        }
        try {
            reply(ok, std::move(payload));
        } catch (...) {
        }
    }

    ~State() {
        if (!answered.load()) {
            send(false, "The command ended without an answer.");
        }
    }
};

Answer::Answer(platform::Reply reply) : state_(std::make_shared<State>()) {
    state_->reply = std::move(reply);
}

void Answer::value(std::string json) const {
    state_->send(true, std::move(json));
}

void Answer::error(std::string_view text) const {
    state_->send(false, base::lossy_utf8(text));
}

void spawn_task(Context& context, const Answer& answer, std::function<void()> task) {
    std::uint64_t id = context.runtime.next_id();
    auto job = [id, answer, task = std::move(task)]() {
        try {
            task();
        } catch (...) {
            answer.error(panic_text(id, std::current_exception()));
        }
    };
    if (auto queued = context.runtime.tasks().submit(std::move(job)); !queued) {
        answer.error(queued.error());
    }
}

Result<Guarded<std::optional<Live>>::Lock> lock_session(Context& context) {
    auto slot = context.state.session.lock();
    if (!slot) {
        return tl::unexpected(slot.error());
    }
    if (!(**slot).has_value()) {
        engine::Limits limits;
        {
            auto stored = context.state.limits.lock();
            if (!stored) {
                return tl::unexpected(stored.error());
            }
            limits = **stored;
        }
        auto session = engine::Session::with_limits(limits.memory, limits.threads);
        if (!session) {
            return tl::unexpected(session.error());
        }
        auto token = context.sessions.add(*session);
        (**slot).emplace(Live{std::move(*session), std::move(token)});
    }
    return std::move(*slot);
}

}  // namespace korvelle::app
