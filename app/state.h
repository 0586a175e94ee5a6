#pragma once
// The managed state of the run and the context every command reaches it through.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app.h"
#include "app/sessions.h"
#include "base/guarded.h"
#include "base/runtime.h"
#include "engine/records.h"
#include "engine/session.h"
#include "engine/source.h"
#include "platform/platform.h"

namespace korvelle::app {

// The engine session in the managed state's slot, registered for quitting while it lives.
struct Live {
    engine::Session session;
    Sessions::Token token;
};

// The query now running: its id and the connection's interrupt handle.
struct Running {
    std::uint32_t id = 0;
    std::shared_ptr<engine::Interrupt> interrupt;
};

using RunningSlot = base::Guarded<std::optional<Running>>;

// The managed application state: six fields, each behind its own poisonable mutex.
struct Korvelle {
    base::Guarded<std::vector<engine::Source>> sources;
    base::Guarded<std::vector<std::filesystem::path>> dropped;
    base::Guarded<std::optional<Live>> session;
    base::Guarded<engine::Limits> limits{engine::Limits{512, 2}};
    std::shared_ptr<RunningSlot> running = std::make_shared<RunningSlot>();
    base::Guarded<std::monostate> library_lock;
};

struct Context {
    Context(platform::Shell& shell_, platform::Dialogs& dialogs_, platform::System& system_,
            Settings settings_)
        : shell(shell_), dialogs(dialogs_), system(system_), settings(std::move(settings_)) {}

    platform::Shell& shell;
    platform::Dialogs& dialogs;
    platform::System& system;
    const Settings settings;
    Sessions sessions;
    Korvelle state;
    base::Runtime runtime;  // last: its threads are drained before anything they use goes
};

}  // namespace korvelle::app
