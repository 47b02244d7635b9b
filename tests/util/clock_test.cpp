/*
 * Checks that a clock's counts start at the Unix epoch and read zero before it. A manual clock
 * supplies the fixed times, and the system clock is held between two direct readings.
 */
#include "util/clock.h"

#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace quoll::util {
namespace {

using namespace std::chrono_literals;

TEST(Clock, CountsFromTheEpochAndReadsZeroBeforeIt)
{
    struct Case {
        const char* name;
        std::chrono::system_clock::duration since_epoch;
        uint64_t ms;
        uint64_t seconds;
    };
    // The counts are unsigned, so a plain cast of -1 ms would give a huge number instead of zero.
    const Case cases[] = {
        { "the epoch", 0ms, 0, 0 },
        { "fractions of a second are dropped", 1999ms, 1999, 1 },
        { "a day in", 86'400'000ms, 86'400'000, 86'400 },
        { "just before the epoch", -1ms, 0, 0 },
        { "long before the epoch", -86'400s, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ManualClock clock(std::chrono::system_clock::time_point(c.since_epoch));
        EXPECT_EQ(clock.unix_ms(), c.ms);
        EXPECT_EQ(clock.unix_seconds(), c.seconds);
    }
}

TEST(Clock, TheSystemClockReadsTheWallClock)
{
    auto before = std::chrono::system_clock::now();
    auto read = system_clock().now();
    auto after = std::chrono::system_clock::now();
    // The order holds as long as the wall clock is not set back between the readings.
    EXPECT_LE(before, read);
    EXPECT_LE(read, after);
    EXPECT_GE(system_clock().unix_ms(), static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count()));
}

}
}
