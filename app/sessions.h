#pragma once
// The registry of live sessions: what quitting needs of each session without waiting for the
// session mutex.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/session.h"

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

}  // namespace korvelle::app
