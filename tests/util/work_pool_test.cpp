#include "util/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quoll::util {
namespace {

TEST(WorkPool, EveryIndexRunsOnceInPiecesOfTheGrain)
{
    struct Case {
        std::string name;
        size_t count;
        size_t grain;
        size_t threads;
    };
    const Case cases[] = {
        { "nothing to do", 0, 1, 8 },
        { "one index", 1, 1, 8 },
        { "one piece per index", 1000, 1, 8 },
        { "a short last piece", 1000, 7, 8 },
        { "a grain larger than the loop", 10, 64, 8 },
        { "a grain of 0 counts as 1", 5, 0, 8 },
        { "one thread", 1000, 3, 1 },
        { "more threads than the machine has", 1000, 1, 64 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParallelismLimit limit(c.threads);
        std::vector<std::atomic<int>> runs(c.count);
        std::atomic<bool> bad_piece { false };
        size_t grain = std::max<size_t>(1, c.grain);
        parallel_for(c.count, c.grain, [&](size_t begin, size_t end) {
            if (begin % grain != 0 || end - begin > grain || (end - begin < grain && end != c.count))
                bad_piece = true;
            for (size_t i = begin; i < end; ++i)
                ++runs[i];
        });
        EXPECT_FALSE(bad_piece);
        for (size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(runs[i].load(), 1) << "index " << i;
    }
}

TEST(WorkPool, ALimitOfOneThreadKeepsTheLoopOnTheCallingThread)
{
    ParallelismLimit limit(1);
    EXPECT_EQ(parallelism(), 1u);
    std::set<std::thread::id> threads;
    parallel_for(100, 1, [&](size_t, size_t) { threads.insert(std::this_thread::get_id()); });
    EXPECT_EQ(threads, std::set<std::thread::id> { std::this_thread::get_id() });
}

TEST(WorkPool, LoopsNestedInPiecesAllFinish)
{
    // The scan's shape: a loop over folders whose pieces each loop over their
    // own entries, three levels down, with more pieces than threads.
    std::atomic<size_t> leaves { 0 };
    parallel_for(16, 1, [&](size_t, size_t) {
        parallel_for(8, 1, [&](size_t, size_t) {
            parallel_for(4, 1, [&](size_t begin, size_t end) { leaves += end - begin; });
        });
    });
    EXPECT_EQ(leaves.load(), 16u * 8 * 4);
}

TEST(WorkPool, ALimitHoldsForNestedLoopsTogether)
{
    // Each nested loop may ask for a helper of its own; under a limit of two
    // threads no more than two pieces may ever run at once, whatever threads
    // earlier loops of this process started.
    parallel_for(64, 1, [](size_t, size_t) {}); // the pool's threads, started unlimited
    ParallelismLimit limit(2);
    std::atomic<int> running { 0 };
    std::atomic<int> most { 0 };
    auto piece = [&] {
        int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // gives others room to overlap
        --running;
    };
    parallel_for(8, 1, [&](size_t, size_t) {
        parallel_for(8, 1, [&](size_t, size_t) {
            parallel_for(4, 1, [&](size_t, size_t) { piece(); });
        });
    });
    EXPECT_LE(most.load(), 2);
    EXPECT_GE(most.load(), 1);
}

TEST(WorkPool, ThreadsStartedAheadTakePiecesOfTheNextLoop)
{
    // A listing starts its helper before it has a loop; that helper must then
    // take a piece, so two pieces that each wait for the other both finish.
    ParallelismLimit limit(2);
    start_pool_threads();
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool met = true;
    parallel_for(2, 1, [&](size_t, size_t) {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        met = changed.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == 2; }) && met;
    });
    EXPECT_TRUE(met) << "the two pieces never ran at once";
}

TEST(WorkPool, LoopsFromSeveralThreadsAtOnceAllFinish)
{
    // Openings run on several threads at once, each scanning on the one pool.
    std::vector<std::thread> callers;
    std::vector<size_t> sums(6, 0);
    for (size_t caller = 0; caller < sums.size(); ++caller) {
        callers.emplace_back([&, caller] {
            std::atomic<size_t> sum { 0 };
            parallel_for(2000, 5, [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i)
                    sum += i;
            });
            sums[caller] = sum.load();
        });
    }
    for (auto& caller : callers)
        caller.join();
    for (size_t sum : sums)
        EXPECT_EQ(sum, 2000u * 1999 / 2);
}

TEST(WorkPool, TheFirstFailureIsRethrownOnceEveryStartedPieceHasEnded)
{
    std::atomic<int> running { 0 };
    std::atomic<bool> overlapped_return { false };
    std::atomic<size_t> started { 0 };
    try {
        parallel_for(10000, 1, [&](size_t begin, size_t) {
            ++running;
            ++started;
            if (begin == 3) {
                --running;
                throw std::runtime_error("piece 3 failed");
            }
            --running;
        });
        ADD_FAILURE() << "the failure was not rethrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "piece 3 failed");
        overlapped_return = running.load() != 0;
    }
    EXPECT_FALSE(overlapped_return);

    // On one thread the pieces after the failing one never start.
    {
        ParallelismLimit limit(1);
        started = 0;
        EXPECT_THROW(parallel_for(100, 1, [&](size_t begin, size_t) {
            ++started;
            if (begin == 3)
                throw std::runtime_error("piece 3 failed");
        }),
            std::runtime_error);
        EXPECT_EQ(started.load(), 4u);
    }

    // The pool is still sound afterwards.
    std::atomic<size_t> count { 0 };
    parallel_for(100, 1, [&](size_t begin, size_t end) { count += end - begin; });
    EXPECT_EQ(count.load(), 100u);
}

}
}
