#pragma once

// The one forwarding task of every live session with events (WebSocket,
// SSE, gRPC calls, MCP tool calls): it owns the receiving end of the
// session's event queue and emits each event to the front end, in queue
// order, under the session kind's event name with the event's compact JSON
// as payload. It is started before the session is opened, so no event can
// come before it, and ends once the queue is closed and empty, which is
// when every holder of a sender has let go; a session that never opened
// leaves it nothing to emit. A failed emit loses that one event only.

#include "codec/codec.h"
#include "commands/services.h"
#include "util/event_queue.h"
#include "util/runtime.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quoll::commands {

template <class Event>
class Forwarder : public std::enable_shared_from_this<Forwarder<Event>> {
public:
    Forwarder(event_queue::Receiver<Event> events, std::string event_name, EventSink& sink)
        : m_events(std::move(events))
        , m_event_name(std::move(event_name))
        , m_sink(sink)
    {
    }

    // Runs on a worker; never more than one at a time, since a wake-up is
    // armed only when this returns without having taken anything.
    void pump()
    {
        switch (m_events.take_all(m_batch)) {
        case event_queue::Poll::Ready:
            // Each event is done with once emitted: a large message's text
            // becomes its payload where it lies.
            for (auto& event : m_batch)
                (void)m_sink.emit(m_event_name, codec::take_json_compact(event));
            m_batch.clear();
            // Gives the worker back between batches, so one busy session
            // cannot hold it for as long as its peer keeps sending.
            runtime::spawn([self = this->shared_from_this()] { self->pump(); });
            return;
        case event_queue::Poll::Closed:
            return;
        case event_queue::Poll::Pending: {
            auto self = this->shared_from_this();
            if (!m_events.wake_on_change([self] { runtime::spawn([self] { self->pump(); }); }))
                runtime::spawn([self] { self->pump(); });
            return;
        }
        }
    }

private:
    event_queue::Receiver<Event> m_events;
    const std::string m_event_name;
    EventSink& m_sink;
    std::vector<Event> m_batch;
};

// Starts forwarding `events` to `sink` under `event_name`.
template <class Event>
void start_forwarding(event_queue::Receiver<Event> events, std::string event_name, EventSink& sink)
{
    auto forwarder = std::make_shared<Forwarder<Event>>(std::move(events), std::move(event_name), sink);
    runtime::spawn([forwarder] { forwarder->pump(); });
}

}
