#pragma once

// The program's one wall clock. Code that stamps records with the time
// (activity-log entries, write rules, live sessions, pending approvals)
// takes a `Clock`, the system's unless a caller passes another, so tests can
// fix or move the time instead of sleeping through it.

#include <chrono>
#include <cstdint>

namespace quoll::util {

class Clock {
public:
    virtual ~Clock() = default;

    [[nodiscard]] virtual std::chrono::system_clock::time_point now() const = 0;

    // Milliseconds since the Unix epoch; 0 for a clock set before it.
    [[nodiscard]] uint64_t unix_ms() const;
    // Whole seconds since the Unix epoch, fractions dropped; 0 before it.
    [[nodiscard]] uint64_t unix_seconds() const;
};

// The system's wall clock.
[[nodiscard]] const Clock& system_clock();

}
