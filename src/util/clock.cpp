/*
 * Both epoch counts go through the virtual now(), so a clock that overrides it changes them too.
 */
#include "util/clock.h"

namespace quoll::util {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

}

template <class Unit>
static uint64_t since_epoch(std::chrono::system_clock::time_point at)
{
    auto count = std::chrono::duration_cast<Unit>(at.time_since_epoch()).count();
    // Cast unguarded, -1 would wrap to 18446744073709551615.
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

uint64_t Clock::unix_ms() const
{
    return since_epoch<std::chrono::milliseconds>(now());
}

uint64_t Clock::unix_seconds() const
{
    return since_epoch<std::chrono::seconds>(now());
}

const Clock& system_clock()
{
    // Built on the first call, then shared by later callers.
    static const SystemClock clock;
    return clock;
}

}
