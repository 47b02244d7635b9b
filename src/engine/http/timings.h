#pragma once

// Phase timings of one execution. libcurl measures each transfer's name
// lookup and connection set-up; the client adds those figures of every hop
// into one shared PhaseLog, and the pipeline turns the log and its own two
// durations into the response's Timings.

#include "model/timings.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quoll::timing {

using Duration = std::chrono::nanoseconds;

// Sums, not spans: parallel or repeated set-ups each add their own time.
struct PhaseLog {
    Duration dns {};     // successful lookups
    Duration connect {}; // successful connection set-ups, lookups and TLS handshakes included
    uint32_t connections = 0;
};

// libcurl's figures for one transfer, each counted from the transfer's start.
struct TransferFigures {
    Duration name_lookup {}; // CURLINFO_NAMELOOKUP_TIME_T
    Duration connect {};     // CURLINFO_CONNECT_TIME_T
    Duration app_connect {}; // CURLINFO_APPCONNECT_TIME_T: the TLS handshake's end, zero for plain HTTP
    uint32_t new_connections = 0; // CURLINFO_NUM_CONNECTS
};

// A handle on one shared log; copies share it. Thread-safe.
class Phases {
public:
    Phases();

    // Adds one transfer's set-up. A transfer over a pooled connection opened
    // none and adds nothing.
    void add_transfer(const TransferFigures& figures);

    [[nodiscard]] PhaseLog snapshot() const;

    // `to_headers`: the start of the execution to the final response's head;
    // `download`: the time the final body took to read.
    [[nodiscard]] model::Timings finish(Duration to_headers, Duration download) const;

private:
    struct Shared {
        std::mutex mutex;
        PhaseLog log;
    };
    std::shared_ptr<Shared> m_shared;
};

// Milliseconds with two decimals, rounded half away from zero.
[[nodiscard]] double to_milliseconds(Duration duration);

}
