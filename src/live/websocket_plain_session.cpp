/*
 * Starts the reader and writer over an opened plain stream, which has no TLS context.
 */
#include "live/websocket_stream_internal.h"

namespace quoll::websocket {

std::expected<void, WsError> start_plain_session(std::string_view id, const session_table::Ticket& ticket,
    PlainStream stream, EventSender events)
{
    return start_session(id, ticket, std::move(stream), nullptr, std::move(events));
}

}
