#pragma once
// The runtime of the application's work: one pool of worker threads, on which every command's
// body runs (it decodes its arguments, shows its dialogs and does its blocking work there), and
// two queues over that pool, the session's and the library's. The pool has a fixed largest size
// and lets idle threads go after a while; work beyond what its threads can take waits in the
// pool's queue. Jobs of a queue wait in it and run one after another on one thread of the pool at
// a time, so however many wait behind a long query they hold no thread, and the other threads
// stay free for commands that need neither. Every thread has an 8 MiB stack: DuckDB's parser
// recurses, and smaller stacks overflow on deeply nested expressions.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace korvelle::base {

inline constexpr std::size_t kThreadStackBytes = std::size_t{8} * 1024 * 1024;

// Starts `fn` on a new detached thread with an 8 MiB stack and the given name (at most 15
// bytes). Fails with the system's text when the thread cannot be created.
tl::expected<void, std::string> start_thread(const char* name, std::function<void()> fn);

class Pool {
  public:
    Pool(const char* thread_name, std::size_t max_threads, std::chrono::milliseconds keep_alive);
    // Runs every job already queued, then waits for the last thread to end (`stop`).
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Queues a job, starting a thread when none is idle. Fails only when no thread runs and none
    // can be started, with the system's text; the job is then dropped unrun.
    tl::expected<void, std::string> submit(std::function<void()> job);

    // Runs every job already queued, and those they queue in turn, then waits for the last thread
    // to end. Jobs queued afterwards start threads again.
    void stop();

    // Threads now alive (idle or busy).
    std::size_t threads() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Runs jobs one at a time, in the order they were queued, on a thread of `pool`: a job waiting
// for its turn holds no thread. At most one thread of the pool works for it at any moment.
class Serial {
  public:
    explicit Serial(Pool& pool);
    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;

    // Queues a job. Fails only when the pool cannot run any thread, with its text; the job is
    // then dropped unrun.
    tl::expected<void, std::string> submit(std::function<void()> job);

    // Jobs queued and not yet started.
    std::size_t waiting() const;

    struct State;

  private:
    Pool& pool_;
    std::shared_ptr<State> state_;
};

// The runtime's text for a step that ended by an exception instead of returning.
std::string panic_text(std::uint64_t id, std::exception_ptr failure);

class Runtime {
  public:
    Runtime();
    // Runs what is queued and waits for every thread of the pool to end.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A fresh identifier for a task or a blocking step.
    std::uint64_t next_id();

    // The pool every command body runs on.
    Pool& workers() { return workers_; }
    // The session's steps, in the order they were handed over.
    Serial& session() { return session_; }
    // The library's updates, in the order they were handed over: while one waits for another
    // process's hold on the library, the others wait here without a thread.
    Serial& library() { return library_; }

    static constexpr std::size_t kWorkerThreads = 32;

  private:
    std::atomic<std::uint64_t> ids_{1};
    Pool workers_;
    Serial session_;
    Serial library_;
};

}  // namespace korvelle::base
