#pragma once

// The events of a Server-Sent Events stream, as the front end receives them
// under "sse:event".

#include "codec/record.h"
#include "live/event_kind.h"
#include "util/event_queue.h"

#include <optional>
#include <string>
#include <string_view>

namespace quoll::sse {

struct SseEvent {
    std::string id; // the stream's id, chosen by the front end (not an event id)
    live::EventKind kind = live::EventKind::Open;
    std::optional<std::string> event;         // a message's event type, when its block named one
    std::optional<std::string> data;          // a message's data (always there), or an error's text
    std::optional<std::string> last_event_id; // the "id" field of the message's own block

    bool operator==(const SseEvent&) const = default;
};

using EventSender = event_queue::Sender<SseEvent>;

// An event of `kind` for the stream `id`, with nothing optional set.
[[nodiscard]] SseEvent msg(std::string_view id, live::EventKind kind);

// Queues `event`; dropped without a word when the receiver is gone.
void emit(const EventSender& events, SseEvent event);

}

template <>
struct quoll::codec::Record<quoll::sse::SseEvent> {
    using T = quoll::sse::SseEvent;
    static constexpr std::string_view name = "SseEvent";
    static constexpr auto fields = std::tuple {
        field("id", &T::id),
        field("kind", &T::kind),
        field("event", &T::event).omit_when(if_absent),
        field("data", &T::data).omit_when(if_absent),
        field("lastEventId", &T::last_event_id).omit_when(if_absent),
    };
};
