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
#include "app/guarded.h"
#include "app/runtime.h"
#include "engine/records.h"
#include "engine/session.h"
#include "engine/source.h"
#include "platform/platform.h"

namespace korvelle::app {

// Every live session's folder and interrupt handle, so that quitting can stop what runs and
// remove the folders without waiting for the session mutex.
class Sessions {
  public:
    struct Entry {
        std::filesystem::path folder;
        std::shared_ptr<engine::Interrupt> interrupt;
    };

    // Keeps a session's entry while it lives.
    class Token {
      public:
        Token() = default;
        Token(Token&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}
        Token& operator=(Token&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
                id_ = other.id_;
            }
            return *this;
        }
        ~Token() { release(); }

      private:
        friend class Sessions;
        Token(Sessions* owner, std::uint64_t id) : owner_(owner), id_(id) {}
        void release();

        Sessions* owner_ = nullptr;
        std::uint64_t id_ = 0;
    };

    Token add(const engine::Session& session);
    std::vector<Entry> entries() const;

  private:
    mutable std::mutex lock_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, Entry> entries_;
};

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

using RunningSlot = Guarded<std::optional<Running>>;

// The managed application state: six fields, each behind its own poisonable mutex.
struct Korvelle {
    Guarded<std::vector<engine::Source>> sources;
    Guarded<std::vector<std::filesystem::path>> dropped;
    Guarded<std::optional<Live>> session;
    Guarded<engine::Limits> limits{engine::Limits{512, 2}};
    std::shared_ptr<RunningSlot> running = std::make_shared<RunningSlot>();
    Guarded<std::monostate> library_lock;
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
    Runtime runtime;  // last: its threads are drained before anything they use goes
};

}  // namespace korvelle::app
