#pragma once

// A clock that reads whatever the test set it to, for code that takes a
// `util::Clock`: the time is fixed or moved on by the test, never waited for.

#include "util/clock.h"

#include <atomic>
#include <chrono>

namespace quoll::test {

class ManualClock final : public util::Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = {})
        : m_ticks(start.time_since_epoch().count())
    {
    }

    std::chrono::system_clock::time_point now() const override
    {
        return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(m_ticks.load()));
    }

    void set(std::chrono::system_clock::time_point at) { m_ticks = at.time_since_epoch().count(); }
    void advance(std::chrono::system_clock::duration by) { m_ticks += by.count(); }

private:
    std::atomic<std::chrono::system_clock::rep> m_ticks;
};

}
