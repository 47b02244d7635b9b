/*
 * Checks that a file lock keeps out both other processes and other threads of the same process.
 * Forked children each start threads that raise a number in one shared file, and an update lost
 * between reading and writing would leave the total short.
 */
#include "util/file_lock.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

static int read_count(const fs::path& file)
{
    std::ifstream in(file);
    // Stays zero when the file does not exist yet, so the first increment writes 1.
    int count = 0;
    in >> count;
    return count;
}

// A read-then-write that is only correct when nobody else is in between.
static void increment(const fs::path& file, int times)
{
    for (int i = 0; i < times; ++i) {
        auto lock = quoll::util::FileLock::acquire(file);
        if (!lock)
            ::_exit(2);
        int count = read_count(file);
        // The unnamed stream closes at the end of this statement, so the number is written out
        // while the lock, which lasts to the end of the round, is still held.
        std::ofstream(file, std::ios::trunc) << count + 1;
    }
}

TEST(FileLock, ExcludesOtherProcessesAndThreads)
{
    constexpr int PROCESSES = 4;
    constexpr int THREADS = 2;
    constexpr int TIMES = 50;
    quoll::test::TempFolder scratch("quoll-file-lock");
    // The folder does not exist yet: taking the lock creates it.
    fs::path counter = scratch.path() / "state" / "counter";

    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child starts its threads after the fork and leaves by _exit, so it never returns
        // into the test runner.
        if (child == 0) {
            std::vector<std::thread> threads;
            for (int t = 0; t < THREADS; ++t)
                threads.emplace_back(increment, counter, TIMES);
            for (auto& thread : threads)
                thread.join();
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // That is 4 * 2 * 50 = 400.
    EXPECT_EQ(read_count(counter), PROCESSES * THREADS * TIMES);
    EXPECT_TRUE(fs::exists(quoll::util::lock_file_for(counter)));
    EXPECT_EQ(quoll::util::lock_file_for(counter).filename(), "counter.lock");
}

TEST(FileLock, ReportsWhyItCannotLock)
{
    quoll::test::TempFolder scratch("quoll-file-lock");
    std::ofstream(scratch.path() / "blocker") << "a file, not a folder";
    // A file stands where the lock's folder would have to be, so the folder cannot be made.
    auto lock = quoll::util::FileLock::acquire(scratch.path() / "blocker" / "state.json");
    ASSERT_FALSE(lock.has_value());
    EXPECT_TRUE(lock.error());
}
