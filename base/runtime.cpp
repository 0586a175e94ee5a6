#include "base/runtime.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"

namespace korvelle::base {

namespace {

struct Start {
    const char* name;
    std::function<void()> fn;
};

void* thread_main(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    pthread_setname_np(pthread_self(), start->name);
    start->fn();
    return nullptr;
}

}  // namespace

tl::expected<void, std::string> start_thread(const char* name, std::function<void()> fn) {
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0) {
        return tl::unexpected(std::error_code(err, std::generic_category()).message());
    }
    int err = pthread_attr_setstacksize(&attr, kThreadStackBytes);
    if (err == 0) {
        err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    }
    auto* arg = new Start{name, std::move(fn)};
    pthread_t thread{};
    if (err == 0) {
        err = pthread_create(&thread, &attr, thread_main, arg);
    }
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete arg;
        return tl::unexpected(std::error_code(err, std::generic_category()).message());
    }
    return {};
}

struct Pool::State {
    const char* name;
    std::size_t max_threads;
    std::chrono::milliseconds keep_alive;

    std::mutex lock;
    std::condition_variable work;  // a job was queued, or the pool stops
    std::condition_variable gone;  // a thread ended
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

namespace {

void worker(const std::shared_ptr<Pool::State>& state) {
    std::unique_lock lock(state->lock);
    for (;;) {
        if (state->queue.empty()) {
            if (state->stopping) {
                break;
            }
            ++state->idle;
            bool woke = state->work.wait_for(
                lock, state->keep_alive, [&] { return !state->queue.empty() || state->stopping; });
            --state->idle;
            if (!woke) {
                break;  // idle for too long
            }
            continue;
        }
        auto job = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        try {
            job();  // jobs report their own failures (see `panic_text`); this only keeps the thread
        } catch (...) {
        }
        job = nullptr;
        lock.lock();
    }
    --state->threads;
    state->gone.notify_all();
}

}  // namespace

Pool::Pool(const char* thread_name, std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>()) {
    state_->name = thread_name;
    state_->max_threads = max_threads;
    state_->keep_alive = keep_alive;
}

Pool::~Pool() {
    stop();
}

void Pool::stop() {
    std::unique_lock lock(state_->lock);
    state_->stopping = true;
    state_->work.notify_all();
    state_->gone.wait(lock, [&] { return state_->threads == 0; });
    state_->stopping = false;
}

tl::expected<void, std::string> Pool::submit(std::function<void()> job) {
    std::unique_lock lock(state_->lock);
    state_->queue.push_back(std::move(job));
    // Each idle thread takes one queued job; start another thread for whatever is left over.
    if (state_->queue.size() > state_->idle && state_->threads < state_->max_threads) {
        ++state_->threads;
        auto started = start_thread(state_->name, [state = state_] { worker(state); });
        if (!started) {
            --state_->threads;
            if (state_->threads == 0) {
                state_->queue.pop_back();
                return tl::unexpected(
                    fmt::format("unable to create thread with 8MiB stack: {}", started.error()));
            }
        }
    }
    state_->work.notify_one();
    return {};
}

std::size_t Pool::threads() const {
    std::lock_guard lock(state_->lock);
    return state_->threads;
}

struct Serial::State {
    mutable std::mutex lock;
    std::deque<std::function<void()>> queue;
    bool draining = false;  // a job of the pool is running the queue
};

namespace {

void drain(const std::shared_ptr<Serial::State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard guard(state->lock);
            if (state->queue.empty()) {
                state->draining = false;
                return;
            }
            job = std::move(state->queue.front());
            state->queue.pop_front();
        }
        try {
            job();
        } catch (...) {
        }
    }
}

}  // namespace

Serial::Serial(Pool& pool) : pool_(pool), state_(std::make_shared<State>()) {}

tl::expected<void, std::string> Serial::submit(std::function<void()> job) {
    // The pool never takes this lock while it holds its own, so holding it across the pool's
    // submit is safe, and it keeps the job dropped on failure the one queued here.
    std::lock_guard guard(state_->lock);
    state_->queue.push_back(std::move(job));
    if (state_->draining) {
        return {};
    }
    auto queued = pool_.submit([state = state_] { drain(state); });
    if (!queued) {
        state_->queue.pop_back();
        return queued;
    }
    state_->draining = true;
    return {};
}

std::size_t Serial::waiting() const {
    std::lock_guard guard(state_->lock);
    return state_->queue.size();
}

std::string panic_text(std::uint64_t id, std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return fmt::format("task {} panicked with message {}", id, base::json_string(e.what()));
    } catch (...) {
        return fmt::format("task {} panicked", id);
    }
}

Runtime::Runtime()
    : workers_("korvelle-work", kWorkerThreads, std::chrono::seconds(10)),
      session_(workers_),
      library_(workers_) {}

// A body still queued may hand a step to the session's queue: the pool drains first, while the
// queue it feeds is still there.
Runtime::~Runtime() {
    workers_.stop();
}

std::uint64_t Runtime::next_id() {
    return ids_.fetch_add(1);
}

}  // namespace korvelle::base
