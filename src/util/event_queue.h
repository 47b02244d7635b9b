#pragma once

// The unbounded in-process queue that carries one live session's events, in
// order, from the session's tasks to the one task that forwards them. Any
// number of senders, one receiver. A sender never waits: a slow receiver
// only makes the queue longer. The queue is closed once every sender has
// gone; the receiver then still takes what was queued before.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quoll::event_queue {

template <class Event>
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    size_t head = 0; // events before it were taken one at a time
    size_t senders = 1;
    bool receiver_alive = true;
    // Called once, outside the lock, when the queue next changes; set by a
    // receiver that found it empty.
    std::function<void()> wake;
};

template <class Event>
class Sender {
public:
    explicit Sender(std::shared_ptr<State<Event>> state)
        : m_state(std::move(state))
    {
    }
    Sender(const Sender& other)
        : m_state(other.m_state)
    {
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            ++m_state->senders;
        }
    }
    Sender(Sender&& other) noexcept
        : m_state(std::exchange(other.m_state, nullptr))
    {
    }
    Sender& operator=(Sender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { release(); }

    // Queues `event`; false (and the event dropped) when the receiver is gone.
    bool send(Event event) const
    {
        if (!m_state)
            return false;
        std::function<void()> wake;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver_alive)
                return false;
            m_state->events.push_back(std::move(event));
            wake = std::exchange(m_state->wake, nullptr);
        }
        m_state->changed.notify_one();
        if (wake)
            wake();
        return true;
    }

    // Lets go of the queue before the object goes away; the last sender to
    // let go closes it.
    void release()
    {
        auto state = std::exchange(m_state, nullptr);
        if (!state)
            return;
        std::function<void()> wake;
        {
            std::lock_guard lock(state->mutex);
            if (--state->senders == 0)
                wake = std::exchange(state->wake, nullptr);
        }
        state->changed.notify_all();
        if (wake)
            wake();
    }

private:
    std::shared_ptr<State<Event>> m_state;
};

// What a receiver found.
enum class Poll {
    Ready,   // events were taken
    Pending, // nothing queued, and senders remain
    Closed,  // nothing queued, and every sender has gone
};

template <class Event>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<State<Event>> state)
        : m_state(std::move(state))
    {
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
        m_state->events.clear();
        m_state->head = 0;
        m_state->wake = nullptr;
    }

    // Moves every queued event, oldest first, into `batch` (which is
    // emptied first), so a busy queue is drained in one step.
    Poll take_all(std::vector<Event>& batch)
    {
        batch.clear();
        std::lock_guard lock(m_state->mutex);
        if (m_state->events.empty())
            return m_state->senders == 0 ? Poll::Closed : Poll::Pending;
        std::swap(batch, m_state->events);
        batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(std::exchange(m_state->head, 0)));
        return Poll::Ready;
    }

    // Arranges for `wake` to be called once when an event is queued or the
    // queue closes. False, and `wake` dropped, when that has already
    // happened: the caller takes the events now instead.
    bool wake_on_change(std::function<void()> wake)
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->events.empty() || m_state->senders == 0)
            return false;
        m_state->wake = std::move(wake);
        return true;
    }

    // Blocks until one event can be taken, or returns nothing once the
    // queue is closed and empty. For receivers on a thread of their own.
    bool receive(Event& out)
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [&] { return !m_state->events.empty() || m_state->senders == 0; });
        if (m_state->events.empty())
            return false;
        out = std::move(m_state->events[m_state->head++]);
        if (m_state->head == m_state->events.size()) {
            m_state->events.clear();
            m_state->head = 0;
        }
        return true;
    }

private:
    std::shared_ptr<State<Event>> m_state;
};

// A new open queue and its two ends.
template <class Event>
std::pair<Sender<Event>, Receiver<Event>> make()
{
    auto state = std::make_shared<State<Event>>();
    return { Sender<Event>(state), Receiver<Event>(state) };
}

}
