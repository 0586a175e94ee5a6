#pragma once
// The task runtime: a pool of task workers, on which each command's task decodes its arguments,
// shows its dialogs and hands over its work, and a pool of blocking threads, on which every step
// that touches the session, the library, data files or child processes runs. Both pools grow on
// demand (a step waiting for the session never keeps another command from starting) and let idle
// threads go after a while. Every thread has an 8 MiB stack: DuckDB's parser recurses, and smaller
// stacks overflow on deeply nested expressions.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace korvelle::app {

inline constexpr std::size_t thread_stack_bytes = std::size_t{8} * 1024 * 1024;

// Starts `fn` on a new detached thread with an 8 MiB stack and the given name (at most 15
// bytes). Fails with the system's text when the thread cannot be created.
tl::expected<void, std::string> start_thread(const char* name, std::function<void()> fn);

class Pool {
  public:
    Pool(const char* thread_name, std::size_t max_threads, std::chrono::milliseconds keep_alive);
    // Runs every job already queued, then waits for the last thread to end.
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Queues a job, starting a thread when none is idle. Fails only when no thread runs and none
    // can be started, with the system's text; the job is then dropped unrun.
    tl::expected<void, std::string> submit(std::function<void()> job);

    // Threads now alive (idle or busy).
    std::size_t threads() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The runtime's text for a step that ended by an exception instead of returning.
std::string panic_text(std::uint64_t id, std::exception_ptr failure);

class Runtime {
  public:
    Runtime();
    // Drains the tasks first (they may still hand steps to the blocking pool), then the pool.
    ~Runtime() = default;

    // A fresh identifier for a task or a blocking step.
    std::uint64_t next_id();

    Pool& blocking() { return blocking_; }
    Pool& tasks() { return tasks_; }

  private:
    std::atomic<std::uint64_t> ids_{1};
    Pool blocking_;  // declared first: destroyed after the tasks that feed it
    Pool tasks_;
};

}  // namespace korvelle::app
