/*
 * Adds up the set-up times of an execution's transfers in one mutex-guarded log and derives the
 * reported phases from it. `finish` works on a single snapshot, so its figures agree with each
 * other even if a transfer is added meanwhile.
 */
#include "engine/http/timings.h"

#include <algorithm>
#include <cmath>

namespace quoll::timing {

Phases::Phases()
    : m_shared(std::make_shared<Shared>())
{
}

void Phases::add_transfer(const TransferFigures& figures)
{
    if (figures.new_connections == 0)
        return;
    // A new connection's set-up ends with the TLS handshake when there is one.
    Duration setup = std::max(figures.connect, figures.app_connect);
    std::lock_guard lock(m_shared->mutex);
    m_shared->log.dns += figures.name_lookup;
    m_shared->log.connect += setup;
    m_shared->log.connections += figures.new_connections;
}

PhaseLog Phases::snapshot() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->log;
}

double to_milliseconds(Duration duration)
{
    double seconds = std::chrono::duration<double>(duration).count();
    return std::round(seconds * 100000.0) / 100.0;
}

model::Timings Phases::finish(Duration to_headers, Duration download) const
{
    PhaseLog log = snapshot();
    // The connect sum already includes the lookups, so they are taken out here and not counted
    // twice in `setup`. With dns 20 ms, connect 50 ms and headers after 80 ms, connecting shows 30
    // and waiting 30. Summed set-ups can exceed the elapsed time, hence the floor at zero.
    Duration connect_only = log.connect > log.dns ? log.connect - log.dns : Duration {};
    Duration setup = std::max(log.dns, log.connect);
    Duration waiting = to_headers > setup ? to_headers - setup : Duration {};
    return {
        .dns_ms = to_milliseconds(log.dns),
        .connect_ms = to_milliseconds(connect_only),
        .waiting_ms = to_milliseconds(waiting),
        .download_ms = to_milliseconds(download),
        .total_ms = to_milliseconds(to_headers + download),
        .connections = log.connections,
    };
}

}
