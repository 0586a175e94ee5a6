/*
 * Exercises the worker pool, the serial queue over it, the text for a failed task and the lock
 * wrapper that an exception poisons. Jobs run on other threads and write to locals of the test,
 * which learns of their progress through promises, a condition variable, counters or the pool's
 * destructor. Timing is checked by waiting for a state to be reached, not by expecting it after a
 * fixed delay.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "base/runtime.h"

namespace korvelle::base {
namespace {

using namespace std::chrono_literals;

std::size_t current_stack_size() {
    pthread_attr_t attr;
    // Reads the attributes of the running thread. A freshly initialised `attr` would give the
    // defaults instead.
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

TEST(Runtime, EveryThreadHasAnEightMebibyteStack) {
    Runtime runtime;
    std::promise<std::size_t> blocking;
    std::promise<std::size_t> task;
    // One job goes through the session's queue and one straight to the pool; both end up on
    // threads of the same pool.
    ASSERT_TRUE(runtime.session().submit([&] { blocking.set_value(current_stack_size()); }));
    ASSERT_TRUE(runtime.workers().submit([&] { task.set_value(current_stack_size()); }));
    // At least, not exactly, as the system may give a thread more than was asked for.
    EXPECT_GE(blocking.get_future().get(), kThreadStackBytes);
    EXPECT_GE(task.get_future().get(), kThreadStackBytes);
}

TEST(Runtime, PoolGrowsWhileEveryThreadIsBusy) {
    // Twenty jobs that only finish together: a pool of fixed size would never get there.
    Pool pool("test-pool", 512, 1s);
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    bool release = false;
    // Atomic because the loop at the end reads it without the lock; `started` and `release` are
    // only touched under it.
    std::atomic<int> finished{0};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            std::unique_lock guard(lock);
            ++started;
            changed.notify_all();
            // Waiting lets go of the lock, so the next job can get in and be counted. The
            // condition is shared with the test, so a job woken by another's start checks
            // `release` and waits again.
            changed.wait(guard, [&] { return release; });
            ++finished;
        }));
    }
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return started == 20; }));
        release = true;
        changed.notify_all();
    }
    // Threads that finished their job stay idle for up to the one second of `keep_alive`, so they
    // still count here.
    EXPECT_GE(pool.threads(), 20u);
    while (finished.load() < 20) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST(Runtime, DestroyingAPoolRunsWhatIsQueuedAndIdleThreadsGo) {
    std::atomic<int> ran{0};
    {
        // Two threads for fifty jobs leaves a queue when the scope ends. The destructor waits for
        // the threads, and a stopping thread leaves only once the queue is empty.
        Pool pool("test-pool", 2, 50ms);
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(pool.submit([&] { ++ran; }));
        }
    }
    EXPECT_EQ(ran.load(), 50);

    Pool pool("test-pool", 4, 20ms);
    ASSERT_TRUE(pool.submit([] {}));
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The count falls when the idle thread's 20 ms wait runs out, on its own time, so the test
    // polls, for at most five seconds.
    while (pool.threads() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(pool.threads(), 0u);
}

TEST(Runtime, SerialJobsRunInOrderOneAtATimeAndWaitWithoutAThread) {
    // A thousand jobs queued behind one that holds its turn: one thread of the pool works for
    // them, and the pool still runs other work alongside.
    Pool pool("test-pool", 4, 1s);
    Serial serial(pool);
    std::promise<void> release;
    // Shared, because a `std::function` must be copyable and a plain future is not.
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    ASSERT_TRUE(serial.submit([released] { released.wait(); }));
    for (int i = 0; i < 1000; ++i) {
        // `i` is captured by value, as the loop goes on before the job runs; the rest are shared
        // by reference.
        ASSERT_TRUE(serial.submit([&, i] {
            const int now = ++inside;
            if (now > overlap.load()) {
                overlap.store(now);
            }
            // No lock guards the vector: the queue's promise of one job at a time is what makes
            // this sound.
            order.push_back(i);
            --inside;
        }));
    }
    std::promise<void> other;
    ASSERT_TRUE(pool.submit([&] { other.set_value(); }));
    EXPECT_EQ(other.get_future().wait_for(5s), std::future_status::ready);
    // One thread for the serial queue, however long it is, and one for the other job.
    EXPECT_LE(pool.threads(), 2u);
    // A job leaves the queue before it runs, so the one holding the turn is not among the
    // thousand.
    EXPECT_EQ(serial.waiting(), 1000u);
    release.set_value();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (serial.waiting() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // An empty queue means only that the last job was taken, not that it ended. One more job in
    // line proves that all before it are done.
    std::promise<void> last;
    ASSERT_TRUE(serial.submit([&] { last.set_value(); }));
    ASSERT_EQ(last.get_future().wait_for(5s), std::future_status::ready);
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(overlap.load(), 1);
}

TEST(Runtime, PanicTextQuotesTheMessage) {
    // Takes a value of any type, so that something other than a `std::exception` can be thrown as
    // well.
    auto failure = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return std::current_exception();
        }
    };
    EXPECT_EQ(panic_text(7, failure(std::runtime_error("bad \"x\"\n"))),
              "task 7 panicked with message \"bad \\\"x\\\"\\n\"");
    // An `int` has no message to quote, so the text stops after the verb.
    EXPECT_EQ(panic_text(8, failure(42)), "task 8 panicked");
    // Invalid UTF-8 in a message is replaced, never thrown.
    EXPECT_EQ(panic_text(9, failure(std::runtime_error("\xff"))),
              "task 9 panicked with message \"\xEF\xBF\xBD\"");
}

TEST(Guarded, OnlyUnwindingPoisons) {
    Guarded<int> value(1);
    {
        auto lock = value.lock();
        ASSERT_TRUE(lock);
        **lock = 2;  // an ordinary release
    }
    ASSERT_TRUE(value.lock());
    EXPECT_FALSE(value.poisoned());

    // The lock lives inside the block, so it is released by the exception on its way out, which is
    // what poisons.
    try {
        auto lock = value.lock();
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.poisoned());
    // Asked twice, to show that a refusal neither clears the poison nor keeps the lock.
    for (int i = 0; i < 2; ++i) {
        auto again = value.lock();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), kPoisonedText);
    }
    auto timed = value.try_lock_for(10ms);
    // Two layers: the outer one is present and the inner one is the refusal, so a poisoned value
    // still gives an answer here.
    ASSERT_TRUE(timed.has_value());
    EXPECT_FALSE(*timed);
}

TEST(Guarded, ALockTakenDuringUnwindingDoesNotPoisonByItself) {
    Guarded<int> value(0);
    struct Cleanup {
        Guarded<int>& value;
        ~Cleanup() {
            auto lock = value.lock();  // taken and released while an exception is in flight
        }
    };
    try {
        // Destroyed while the exception passes, so its lock is both taken and released during
        // unwinding. An exception merely being in flight at release is therefore not enough to
        // poison; it must have begun while the lock was held.
        Cleanup cleanup{value};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.poisoned());
}

}  // namespace
}  // namespace korvelle::base
