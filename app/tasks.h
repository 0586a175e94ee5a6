#pragma once
// How a command runs: its body on a worker of the runtime's pool, its blocking work through
// `background` (no session: on that same worker), `with_session` (in the session's queue, the
// session mutex held for the whole step, the session created from the stored limits first when
// there is none) or `library_update` (in the library's queue). A body gives back the answer's
// JSON text, or the step it hands to a queue, whose own outcome is then the answer; `dispatch`
// answers the call from either, once, through the platform's `Reply`.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "app/state.h"
#include "base/result.h"
#include "base/runtime.h"

namespace korvelle::app {

using base::Result;

// A step handed to one of the runtime's queues, to be answered with once it has run there.
struct Deferred {
    base::Serial* queue;
    std::function<Result<std::string>()> step;
};

// What a body gives back: the answer's JSON text now, or the step that gives it later.
using Outcome = std::variant<std::string, Deferred>;

// `step`'s outcome, or the runtime's "task {id} panicked…" text when it throws.
template <class T>
Result<T> caught(std::uint64_t id, const std::function<Result<T>()>& step) {
    try {
        return step();
    } catch (...) {
        return tl::unexpected(base::panic_text(id, std::current_exception()));
    }
}

// Runs `step` on the calling worker and gives back its outcome. A step that throws gives the
// runtime's "task {} panicked…" text instead.
template <class T>
Result<T> background(Context& context, const std::function<Result<T>()>& step) {
    return caught(context.runtime.next_id(), step);
}

// Takes the session mutex (creating the session from the stored limits when the slot is empty)
// and gives back the lock of the slot, which then holds a session. Runs on the calling thread.
Result<base::Guarded<std::optional<Live>>::Lock> lock_session(Context& context);

// `step` for the session's queue, behind the session steps handed over before it, with the
// session mutex held for the whole step; the step gets the slot itself, for the one command that
// replaces the session.
Deferred with_slot(Context& context, std::function<Result<std::string>(std::optional<Live>&)> step);

// As `with_slot`, the step getting the session.
Deferred with_session(Context& context, std::function<Result<std::string>(engine::Session&)> step);

// `step`, an update of the library file that needs no session, for the library's queue, behind
// the updates handed over before it. An update waiting for another process's hold on the library
// holds one thread; those behind it hold none, so commands that need neither the library's lock
// nor the session still find free workers.
Deferred library_update(Context& context, std::function<Result<std::string>()> step);

}  // namespace korvelle::app
