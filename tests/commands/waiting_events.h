#pragma once

// The front end as the forwarding tasks of live sessions see it: every
// emitted event recorded, with ways to wait for a session's events.

#include "commands/services.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quoll::test {

using nlohmann::json;

// How long a test waits for a session's last event before it gives up on
// it: a guard against hanging on a broken session, far beyond what a
// loopback session needs, never a measure of speed.
constexpr std::chrono::seconds LAST_EVENT_GUARD { 60 };

// The front end as the forwarding tasks see it; `fail_first` emits fail,
// as an emit to a window that is going away does.
class WaitingEvents final : public quoll::commands::EventSink {
public:
    explicit WaitingEvents(int fail_first = 0)
        : m_failures_left(fail_first)
    {
    }

    std::expected<void, std::string> emit(std::string_view event, std::string payload) override
    {
        std::lock_guard lock(m_mutex);
        if (m_failures_left > 0) {
            --m_failures_left;
            return std::unexpected(std::string("the window is gone"));
        }
        auto parsed = json::parse(payload);
        m_events.push_back({ std::string(event), parsed.value("id", ""), parsed.value("kind", ""), std::move(payload) });
        m_changed.notify_all();
        return {};
    }

    // The payloads under `name` for session `id`, once its "close" is among them.
    std::vector<std::string> until_close(const std::string& name, const std::string& id)
    {
        return until_last(name, id, { "close" });
    }

    // The payloads under `name` for session `id`, once an event of one of
    // the `last` kinds is among them.
    std::vector<std::string> until_last(const std::string& name, const std::string& id,
        const std::vector<std::string>& last)
    {
        std::unique_lock lock(m_mutex);
        size_t scanned = 0;
        bool closed = false;
        m_changed.wait_for(lock, LAST_EVENT_GUARD, [&] {
            for (; scanned < m_events.size(); ++scanned) {
                const auto& emitted = m_events[scanned];
                bool is_last = std::find(last.begin(), last.end(), emitted.kind) != last.end();
                closed = closed || (emitted.name == name && emitted.id == id && is_last);
            }
            return closed;
        });
        EXPECT_TRUE(closed) << "no last event for " << id;
        return payloads_locked(name, id);
    }

    // Waits until session `id` has had `count` events under `name`.
    void until_count(const std::string& name, const std::string& id, size_t count)
    {
        std::unique_lock lock(m_mutex);
        size_t seen = 0;
        size_t counted = 0;
        bool reached = m_changed.wait_for(lock, LAST_EVENT_GUARD, [&] {
            for (; counted < m_events.size(); ++counted)
                if (m_events[counted].name == name && m_events[counted].id == id)
                    ++seen;
            return seen >= count;
        });
        EXPECT_TRUE(reached) << "fewer than " << count << " events for " << id;
    }

    std::vector<std::string> payloads(const std::string& name, const std::string& id)
    {
        std::lock_guard lock(m_mutex);
        return payloads_locked(name, id);
    }

private:
    std::vector<std::string> payloads_locked(const std::string& name, const std::string& id) const
    {
        std::vector<std::string> found;
        for (const auto& emitted : m_events)
            if (emitted.name == name && emitted.id == id)
                found.push_back(emitted.payload);
        return found;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    struct Emitted {
        std::string name;
        std::string id;
        std::string kind;
        std::string payload;
    };

    std::vector<Emitted> m_events;
    int m_failures_left;
};

}
