#pragma once

// The one shape of every process-wide table of live sessions (WebSocket
// connections, SSE streams, gRPC calls, MCP sessions and tool calls): keyed
// by the id the front end chose, behind one mutex that is held only for one
// lookup, insertion or removal and the queueing that goes with it, never
// across a wait.
//
// Entering gives a ticket. A session is entered while it is still opening,
// so that cancelling its id reaches a connect that hangs; lookups see it only
// once it is open, and an open session under the same id stays usable until
// the new one opens. An entry is removed by its own ticket only, so a session
// that ends never removes one entered later under the same id.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoll::session_table {

struct Ticket {
    uint64_t serial = 0;
    // Requested when the session is cancelled by its id; a session's blocking
    // steps register a std::stop_callback on it.
    std::stop_token stop;
};

template <class Payload>
class SessionTable {
public:
    // Registers a session that is opening under `id`: `cancel(id)` and
    // `take(id)` reach it from now on, lookups do not.
    Ticket begin(std::string_view id)
    {
        std::lock_guard lock(m_mutex);
        Pending pending { ++m_last_serial, std::stop_source() };
        Ticket ticket { pending.serial, pending.stop.get_token() };
        m_ids[std::string(id)].opening.push_back(std::move(pending));
        return ticket;
    }

    // The session of `ticket` has opened: `payload` becomes the entry under
    // `id`. The entry it replaces is handed back, for the caller to drop or
    // stop outside the lock. When the session was cancelled or taken while
    // it opened, nothing is entered and `payload` comes back as the error.
    [[nodiscard]] std::expected<std::optional<Payload>, Payload> open(std::string_view id, const Ticket& ticket,
        Payload payload)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_ids.find(id);
        if (found == m_ids.end())
            return std::unexpected(std::move(payload));
        auto& opening = found->second.opening;
        auto pending = find_serial(opening, ticket.serial);
        if (pending == opening.end() || pending->stop.stop_requested())
            return std::unexpected(std::move(payload));
        std::stop_source stop = std::move(pending->stop);
        opening.erase(pending);
        std::optional<Payload> replaced;
        if (found->second.open)
            replaced = std::move(found->second.open->payload);
        found->second.open = Open { ticket.serial, std::move(stop), std::move(payload) };
        return replaced;
    }

    // `begin` and `open` at once, for sessions with nothing to wait for
    // before they count as open (calls). The replaced entry is handed back.
    std::pair<Ticket, std::optional<Payload>> enter(std::string_view id, Payload payload)
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_ids[std::string(id)];
        std::optional<Payload> replaced;
        if (slot.open)
            replaced = std::move(slot.open->payload);
        slot.open = Open { ++m_last_serial, std::stop_source(), std::move(payload) };
        return { Ticket { slot.open->serial, slot.open->stop.get_token() }, std::move(replaced) };
    }

    // Runs `use` on the open entry under `id` while the lock is held and
    // gives back what it returns (not void), or nothing when no session is
    // open there.
    template <class Use>
    auto with(std::string_view id, Use&& use) -> std::optional<decltype(use(std::declval<Payload&>()))>
    {
        std::lock_guard lock(m_mutex);
        auto found = m_ids.find(id);
        if (found == m_ids.end() || !found->second.open)
            return std::nullopt;
        return use(found->second.open->payload);
    }

    // Removes the entry of `ticket`, opening or open, when it is still under
    // `id`; an open one's payload is handed back to be dropped outside the lock.
    std::optional<Payload> remove_own(std::string_view id, const Ticket& ticket)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_ids.find(id);
        if (found == m_ids.end())
            return std::nullopt;
        std::optional<Payload> removed;
        auto& slot = found->second;
        if (slot.open && slot.open->serial == ticket.serial) {
            removed = std::move(slot.open->payload);
            slot.open.reset();
        } else if (auto pending = find_serial(slot.opening, ticket.serial); pending != slot.opening.end()) {
            slot.opening.erase(pending);
        }
        forget_if_empty(found);
        return removed;
    }

    // Cancels every session under `id`, open or still opening; the entries
    // stay until their sessions remove them. Stop callbacks run on this
    // thread, after the lock is released.
    void cancel(std::string_view id)
    {
        std::vector<std::stop_source> stops;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_ids.find(id);
            if (found == m_ids.end())
                return;
            stops = sources_of(found->second);
        }
        for (auto& stop : stops)
            stop.request_stop();
    }

    // Removes the open entry under `id` and cancels it together with any
    // session still opening there, which then fails to open. `last` runs on
    // the removed payload while the lock is still held (the queueing that
    // goes with the removal, such as a last event), before anything is
    // cancelled. The payload is handed back.
    template <class Last>
    std::optional<Payload> take(std::string_view id, Last&& last)
    {
        std::vector<std::stop_source> stops;
        std::optional<Payload> taken;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_ids.find(id);
            if (found == m_ids.end())
                return std::nullopt;
            stops = sources_of(found->second);
            if (found->second.open) {
                taken = std::move(found->second.open->payload);
                last(*taken);
            }
            m_ids.erase(found);
        }
        for (auto& stop : stops)
            stop.request_stop();
        return taken;
    }

    std::optional<Payload> take(std::string_view id)
    {
        return take(id, [](Payload&) { });
    }

    // How many sessions are under `id`, open or opening (for tests).
    [[nodiscard]] size_t count(std::string_view id)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_ids.find(id);
        if (found == m_ids.end())
            return 0;
        return found->second.opening.size() + (found->second.open ? 1 : 0);
    }

private:
    struct Pending {
        uint64_t serial = 0;
        std::stop_source stop;
    };
    struct Open {
        uint64_t serial = 0;
        std::stop_source stop;
        Payload payload;
    };
    struct Slot {
        std::optional<Open> open;
        std::vector<Pending> opening;
    };
    using Ids = std::map<std::string, Slot, std::less<>>;

    static typename std::vector<Pending>::iterator find_serial(std::vector<Pending>& opening, uint64_t serial)
    {
        for (auto it = opening.begin(); it != opening.end(); ++it)
            if (it->serial == serial)
                return it;
        return opening.end();
    }

    static std::vector<std::stop_source> sources_of(const Slot& slot)
    {
        std::vector<std::stop_source> stops;
        if (slot.open)
            stops.push_back(slot.open->stop);
        for (const auto& pending : slot.opening)
            stops.push_back(pending.stop);
        return stops;
    }

    void forget_if_empty(typename Ids::iterator found)
    {
        if (!found->second.open && found->second.opening.empty())
            m_ids.erase(found);
    }

    std::mutex m_mutex;
    Ids m_ids;
    uint64_t m_last_serial = 0;
};

}
