/*
 * Makes bare events that callers fill in, then moves them into the queue.
 */
#include "live/sse_event.h"

namespace quoll::sse {

SseEvent msg(std::string_view id, live::EventKind kind)
{
    return { .id = std::string(id), .kind = kind };
}

void emit(const EventSender& events, SseEvent event)
{
    (void)events.send(std::move(event));
}

}
