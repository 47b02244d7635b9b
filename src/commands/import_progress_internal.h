#pragma once

// The progress callback the import command lends to an importer.

#include "commands/services.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quoll::commands {

// The shortest gap between two progress events, apart from the first and
// the last: about what a progress bar can show, and few enough events that a
// 5,000-request import does not flood the window's message queue.
constexpr std::chrono::milliseconds IMPORT_PROGRESS_INTERVAL { 50 };

// Sends "import:progress" for the first call, for every call whose done has
// reached total, and otherwise only when at least IMPORT_PROGRESS_INTERVAL
// (whole milliseconds on a monotonic clock) has passed since the last event
// sent. A failed send is ignored.
class ImportProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    ImportProgressThrottle(EventSink& events, std::string path, Now now = Clock::now);

    void operator()(uint64_t done, uint64_t total);

private:
    EventSink& m_events;
    std::string m_path;
    Now m_now;
    std::optional<Clock::time_point> m_last_sent;
};

}
