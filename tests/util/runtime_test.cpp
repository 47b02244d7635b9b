#include "util/runtime.h"
#include "util/runtime_asio.h"
#include "util/runtime_internal.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quoll::runtime {
namespace {

TEST(Runtime, TasksRunOnWorkersAndSurviveAnExceptionThrownByAnother)
{
    spawn([] { throw std::runtime_error("deliberate"); });
    std::promise<std::thread::id> ran_on;
    spawn([&] { ran_on.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
    EXPECT_GE(worker_count(), MIN_WORKERS);
}

// Each job waits until all of them have started: with a fixed pool smaller
// than the number of jobs this never finishes, so finishing proves the pool
// starts a thread for work that finds every thread busy.
TEST(Runtime, BlockingPoolGrowsSoThatJobsWaitingOnEachOtherAllRun)
{
    const size_t jobs = worker_count() * 4 + 3;
    std::latch all_started(static_cast<std::ptrdiff_t>(jobs));
    std::latch all_done(static_cast<std::ptrdiff_t>(jobs));
    for (size_t i = 0; i < jobs; ++i) {
        spawn_blocking([&] {
            all_started.arrive_and_wait();
            all_done.count_down();
        });
    }
    all_done.wait();
}

TEST(Runtime, BlockingThreadsHaveTheStackTheScriptSandboxNeeds)
{
    std::promise<size_t> stack_size;
    spawn_blocking([&] {
        pthread_attr_t attributes;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        }
        stack_size.set_value(size);
    });
    EXPECT_GE(stack_size.get_future().get(), BLOCKING_STACK_BYTES);
}

// A coroutine on a worker hands blocking work over and is resumed on a
// worker with its result, or with its exception.
TEST(Runtime, CoroutinesAwaitBlockingWorkWithoutHoldingAWorker)
{
    struct Seen {
        std::thread::id coroutine_before;
        std::thread::id blocking;
        int value = 0;
        std::string failure;
        bool resumed_on_blocking_thread = true;
    };
    std::promise<Seen> done;
    boost::asio::co_spawn(
        executor(),
        [&]() -> boost::asio::awaitable<void> {
            Seen seen;
            seen.coroutine_before = std::this_thread::get_id();
            std::thread::id blocking_thread;
            seen.value = co_await blocking([&] {
                blocking_thread = std::this_thread::get_id();
                return 42;
            });
            seen.blocking = blocking_thread;
            seen.resumed_on_blocking_thread = std::this_thread::get_id() == blocking_thread;
            try {
                co_await blocking([] { throw std::runtime_error("refused"); });
            } catch (const std::runtime_error& error) {
                seen.failure = error.what();
            }
            co_await blocking([] {});
            done.set_value(seen);
        },
        boost::asio::detached);
    Seen seen = done.get_future().get();
    EXPECT_EQ(seen.value, 42);
    EXPECT_NE(seen.blocking, seen.coroutine_before);
    EXPECT_FALSE(seen.resumed_on_blocking_thread);
    EXPECT_EQ(seen.failure, "refused");
}

}
}
