/*
 * Packs the work of commands into Deferred values, each pairing a part of the runtime with the
 * step to run there. Session steps first take the session lock and fill an empty slot; library
 * steps go elsewhere without that lock.
 */
#include "app/tasks.h"

#include <utility>

#include "base/try.h"

namespace korvelle::app {

// Returns the lock itself, so the caller keeps the session for as long as it holds the result. If
// making a session fails, the slot stays empty and the next call tries again.
Result<base::Guarded<std::optional<Live>>::Lock> lock_session(Context& context) {
    auto slot = KORVELLE_TRY(context.state.session.lock());
    if (!(*slot).has_value()) {
        engine::Limits limits;
        {
            // Held just for the copy, so `configure` need not wait while the session is created.
            auto stored = KORVELLE_TRY(context.state.limits.lock());
            limits = *stored;
        }
        auto session = KORVELLE_TRY(engine::Session::with_limits(limits.memory, limits.threads));
        auto token = context.sessions.add(session);
        (*slot).emplace(Live{std::move(session), std::move(token)});
    }
    return slot;
}

Deferred with_slot(Context& context,
                   std::function<Result<std::string>(std::optional<Live>&)> step) {
    return Deferred{&context.runtime.session(),
                    [&context, step = std::move(step)]() -> Result<std::string> {
                        auto slot = KORVELLE_TRY(lock_session(context));
                        return step(*slot);
                    }};
}

Deferred with_session(Context& context, std::function<Result<std::string>(engine::Session&)> step) {
    // The slot can be used unchecked because lock_session has filled it.
    return with_slot(context, [step = std::move(step)](std::optional<Live>& slot) {
        return step(slot->session);
    });
}

Deferred library_update(Context& context, std::function<Result<std::string>()> step) {
    return Deferred{&context.runtime.library(), std::move(step)};
}

}  // namespace korvelle::app
