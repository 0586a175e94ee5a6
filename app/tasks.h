#pragma once
// How a command runs: its body on a worker of the runtime's pool, its blocking work through
// `background` (no session: on that same worker), `with_session` (in the session's queue, the
// session mutex held for the whole step, the session created from the stored limits first when
// there is none) or `library_update` (in the library's queue), and its one answer through the
// platform's `Reply`.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "app/state.h"
#include "base/text.h"
#include "platform/platform.h"

namespace korvelle::app {

template <class T>
using Result = tl::expected<T, std::string>;

// The answer of a page call, over the platform's `Reply`: copies share the call, only the first
// answer counts, and a call left without one is rejected by the platform.
class Answer {
  public:
    explicit Answer(platform::Reply reply) : reply_(std::move(reply)) {}

    // Answers the JSON text of the value.
    void value(std::string json) const { reply_(true, std::move(json)); }
    // Rejects the call with the error's text (made valid UTF-8).
    void error(std::string_view text) const { reply_(false, base::lossy_utf8(text)); }
    // Answers the JSON text or rejects with the error.
    void operator()(const Result<std::string>& outcome) const {
        if (outcome) {
            value(*outcome);
        } else {
            error(outcome.error());
        }
    }

  private:
    platform::Reply reply_;
};

namespace detail {

// `step` wrapped as a job that hands its outcome (or the runtime's text for a throw) to `done`.
template <class T>
std::function<void()> step_job(std::uint64_t id, std::function<Result<T>()> step,
                               std::function<void(Result<T>)> done) {
    return [id, step = std::move(step), done = std::move(done)]() {
        std::optional<Result<T>> outcome;
        try {
            outcome.emplace(step());
        } catch (...) {
            outcome.emplace(tl::unexpected(panic_text(id, std::current_exception())));
        }
        done(std::move(*outcome));
    };
}

// Queues `step` on `queue`; when it cannot be queued, `done` gets the runtime's text at once.
template <class T>
void queue_step(Context& context, Serial& queue, std::function<Result<T>()> step,
                std::function<void(Result<T>)> done) {
    auto job = step_job<T>(context.runtime.next_id(), std::move(step), done);
    if (auto queued = queue.submit(std::move(job)); !queued) {
        done(tl::unexpected(queued.error()));
    }
}

}  // namespace detail

// Runs `step` on the calling worker and hands its outcome to `done` there. A step that throws
// gives the runtime's "task {} panicked…" text instead.
template <class T>
void background(Context& context, std::function<Result<T>()> step,
                std::function<void(Result<T>)> done) {
    detail::step_job<T>(context.runtime.next_id(), std::move(step), std::move(done))();
}

// Takes the session mutex (creating the session from the stored limits when the slot is empty)
// and runs `step` with the slot, which then holds a session. Runs on the calling thread.
Result<Guarded<std::optional<Live>>::Lock> lock_session(Context& context);

// Runs `step` in the session's queue, behind the session steps handed over before it, with the
// session mutex held for the whole step; the step gets the slot itself, for the one command that
// replaces the session. A step waiting for its turn holds no thread.
template <class T>
void with_slot(Context& context, std::function<Result<T>(std::optional<Live>&)> step,
               std::function<void(Result<T>)> done) {
    detail::queue_step<T>(
        context, context.runtime.session(),
        std::function<Result<T>()>([&context, step = std::move(step)]() -> Result<T> {
            auto slot = lock_session(context);
            if (!slot) {
                return tl::unexpected(slot.error());
            }
            return step(**slot);
        }),
        std::move(done));
}

template <class T>
void with_session(Context& context, std::function<Result<T>(engine::Session&)> step,
                  std::function<void(Result<T>)> done) {
    with_slot<T>(
        context,
        [step = std::move(step)](std::optional<Live>& slot) { return step(slot->session); },
        std::move(done));
}

// Runs `step`, an update of the library file that needs no session, in the library's queue,
// behind the updates handed over before it. An update waiting for another process's hold on the
// library holds one thread; those behind it hold none, so commands that need neither the library's
// lock nor the session still find free workers.
template <class T>
void library_update(Context& context, std::function<Result<T>()> step,
                    std::function<void(Result<T>)> done) {
    detail::queue_step<T>(context, context.runtime.library(), std::move(step), std::move(done));
}

}  // namespace korvelle::app
