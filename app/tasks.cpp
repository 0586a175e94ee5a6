#include "app/tasks.h"

#include <nlohmann/json.hpp>

namespace korvelle::app {

std::string lossy_utf8(std::string_view text) {
    nlohmann::json value = std::string(text);
    auto quoted = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto clean = nlohmann::json::parse(quoted, nullptr, false);
    return clean.is_string() ? clean.get<std::string>() : std::string();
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
