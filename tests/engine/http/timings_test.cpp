/*
 * Checks how transfer times are rounded, added up over several connections and split into the
 * phases of a finished request.
 */
#include "engine/http/timings.h"

#include <gtest/gtest.h>

namespace quoll::timing {
namespace {

using namespace std::chrono_literals;

TEST(PhaseTimingsTest, MillisecondsWithTwoDecimals)
{
    struct Case {
        Duration duration;
        double ms;
    };
    const Case cases[] = {
        { 1234567us, 1234.57 },
        { 12345600ns, 12.35 },
        { 0ns, 0.0 },
        { 5ns, 0.0 },
        { 5us, 0.01 }, // half away from zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration.count());
        EXPECT_DOUBLE_EQ(to_milliseconds(c.duration), c.ms);
    }
}

TEST(PhaseTimingsTest, SumsNewConnectionsAndSkipsPooledOnes)
{
    Phases phases;
    phases.add_transfer({ .name_lookup = 2ms, .connect = 5ms, .app_connect = 9ms, .new_connections = 1 });
    phases.add_transfer({ .name_lookup = 1ms, .connect = 1ms, .app_connect = 0ms, .new_connections = 0 });
    phases.add_transfer({ .name_lookup = 3ms, .connect = 4ms, .app_connect = 0ms, .new_connections = 1 });
    // The second transfer opened no connection, so it is skipped. DNS is 2 + 3 = 5 ms; connect is
    // 9 + 4 = 13 ms, taking app_connect where it is set and connect otherwise.
    auto log = phases.snapshot();
    EXPECT_EQ(log.dns, 5ms);
    EXPECT_EQ(log.connect, 13ms);
    EXPECT_EQ(log.connections, 2u);

    auto timings = phases.finish(40ms, 10ms);
    // Connect excludes DNS, 13 - 5 = 8, waiting is 40 - 13 = 27, and the total is 40 + 10 = 50.
    EXPECT_EQ(timings, (model::Timings { 5.0, 8.0, 27.0, 10.0, 50.0, 2 }));
}

TEST(PhaseTimingsTest, WaitingNeverGoesNegative)
{
    Phases phases;
    phases.add_transfer({ .name_lookup = 1ms, .connect = 30ms, .new_connections = 1 });
    // Connecting took 30 ms of a 20 ms wait, so the difference of -10 is raised to 0.
    auto timings = phases.finish(20ms, 0ms);
    EXPECT_EQ(timings.waiting_ms, 0.0);
    EXPECT_EQ(timings.total_ms, 20.0);
}

}
}
