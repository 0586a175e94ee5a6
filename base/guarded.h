#pragma once
// A value behind its own mutex that remembers a holder failing inside. When a step unwinds (an
// exception leaving it) while it holds the lock, the mutex is marked poisoned for the rest of the
// run, and every later attempt to take it is refused with `poisoned_text`.

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace korvelle::base {

inline constexpr std::string_view kPoisonedText = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
  public:
    // Exclusive access to the value while it lives. Unwinding past it poisons the mutex.
    class Lock {
      public:
        Lock(Lock&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Lock& operator=(Lock&&) = delete;
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock() { unlock(); }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

        // Releases the mutex before the lock goes out of scope.
        void unlock() {
            if (owner_ == nullptr) {
                return;
            }
            if (std::uncaught_exceptions() > exceptions_) {
                owner_->poisoned_.store(true);
            }
            std::exchange(owner_, nullptr)->mutex_.unlock();
        }

      private:
        friend class Guarded;
        explicit Lock(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}

        Guarded* owner_;
        int exceptions_;
    };

    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Waits for the mutex; refuses with the poisoned text (releasing it again) when it is poisoned.
    tl::expected<Lock, std::string> lock() {
        mutex_.lock();
        return checked();
    }

    // As `lock`, waiting at most `timeout`; nothing when the mutex stayed busy.
    std::optional<tl::expected<Lock, std::string>> try_lock_for(std::chrono::milliseconds timeout) {
        if (!mutex_.try_lock_for(timeout)) {
            return std::nullopt;
        }
        return checked();
    }

    bool poisoned() const { return poisoned_.load(); }

  private:
    tl::expected<Lock, std::string> checked() {
        if (poisoned_.load()) {
            mutex_.unlock();
            return tl::unexpected(std::string(kPoisonedText));
        }
        return Lock(this);
    }

    std::timed_mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace korvelle::base
