#pragma once
// How a command runs: its task on a task worker, its blocking work on the blocking pool through
// `background` (no session) or `with_session` (the session mutex held for the whole step, the
// session created from the stored limits first when there is none), and its one answer.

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
#include "platform/platform.h"

namespace korvelle::app {

template <class T>
using Result = tl::expected<T, std::string>;

// The one answer of a page call. Copies share it; only the first answer given counts. Should
// every copy go without an answer, the call is rejected rather than left waiting forever.
class Answer {
  public:
    explicit Answer(platform::Reply reply);

    // Answers the JSON text of the value.
    void value(std::string json) const;
    // Rejects the call with the error's text (made valid UTF-8).
    void error(std::string_view text) const;
    // Answers the JSON text or rejects with the error.
    void operator()(const Result<std::string>& outcome) const {
        if (outcome) {
            value(*outcome);
        } else {
            error(outcome.error());
        }
    }

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Runs a command's task on a task worker. A task that throws is answered with the runtime's text.
void spawn_task(Context& context, const Answer& answer, std::function<void()> task);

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

template <class T, class Queue>
void submit_step(Context& context, Queue& queue, std::function<Result<T>()> step,
                 std::function<void(Result<T>)> done) {
    auto job = step_job<T>(context.runtime.next_id(), std::move(step), done);
    if (auto queued = queue.submit(std::move(job)); !queued) {
        done(tl::unexpected(queued.error()));
    }
}

}  // namespace detail

// Runs `step` on a blocking thread and hands its outcome to `done` on that thread. A step that
// throws gives the runtime's "task {} panicked…" text instead.
template <class T>
void background(Context& context, std::function<Result<T>()> step,
                std::function<void(Result<T>)> done) {
    detail::submit_step<T>(context, context.runtime.blocking(), std::move(step), std::move(done));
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
    detail::submit_step<T>(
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

}  // namespace korvelle::app
