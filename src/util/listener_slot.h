#pragma once

// The one listener of a process-wide table (open prompts, pending approvals,
// live agent sessions, new log entries), held by whoever installed it. The
// table lives as long as the process; the listener only as long as its
// owner, so installing one gives a `Subscription` handle, and once the
// handle is gone the listener is never called again: dropping the handle
// waits for a call already under way to return.

#include <cstdint>
#include <functional>
#include <tuple>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace quoll::util {

// Keeps a listener installed while it lives; an empty handle holds nothing.
// Move-only.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::move_only_function<void()> end)
        : m_end(std::move(end))
    {
    }
    Subscription(Subscription&& other) noexcept
        : m_end(std::exchange(other.m_end, nullptr))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_end = std::exchange(other.m_end, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    // Ends the subscription now: once this returns, the listener is not
    // running and will not run again. Must not be called from the listener.
    void reset()
    {
        if (auto end = std::exchange(m_end, nullptr))
            end();
    }

    [[nodiscard]] bool active() const { return static_cast<bool>(m_end); }

private:
    std::move_only_function<void()> m_end;
};

template <class... Args>
class ListenerSlot {
public:
    using Listener = std::function<void(Args...)>;

    // Installs `listener` when the slot is free and returns the handle that
    // keeps it there. While another subscription holds the slot, the first
    // one wins: `listener` is dropped and the handle is empty. The slot must
    // outlive the handle (the tables are process-wide).
    [[nodiscard]] Subscription subscribe(Listener listener)
    {
        std::unique_lock lock(m_mutex);
        if (m_listener)
            return {};
        m_listener = std::move(listener);
        uint64_t mine = ++m_generation;
        return Subscription([this, mine] {
            std::unique_lock held(m_mutex);
            if (m_generation == mine)
                m_listener = nullptr;
        });
    }

    // Calls the listener, when one is installed, with what `make` returns;
    // `make` runs only then. Calls may overlap; the caller orders them when
    // order matters. A listener that throws loses that one notice.
    template <class Make>
    void notify_with(Make&& make) const
    {
        std::shared_lock lock(m_mutex);
        if (!m_listener)
            return;
        try {
            std::apply(m_listener, std::forward<Make>(make)());
        } catch (...) {
        }
    }

    // Calls the listener, when one is installed, with `args`.
    void notify(Args... args) const
    {
        notify_with([&] { return std::forward_as_tuple(std::forward<Args>(args)...); });
    }

private:
    // Shared while the listener runs, exclusive to install or remove it, so
    // removing waits for calls under way.
    mutable std::shared_mutex m_mutex;
    Listener m_listener;
    uint64_t m_generation = 0;
};

}
