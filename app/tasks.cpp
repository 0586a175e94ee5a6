#include "app/tasks.h"

#include "base/text.h"

namespace korvelle::app {

Result<base::Guarded<std::optional<Live>>::Lock> lock_session(Context& context) {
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
