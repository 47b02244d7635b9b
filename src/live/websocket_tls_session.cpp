/*
 * Moves an opened TLS stream, the context it was built from and the event sender into
 * start_session.
 */
#include "live/websocket_stream_internal.h"

namespace quoll::websocket {

std::expected<void, WsError> start_tls_session(std::string_view id, const session_table::Ticket& ticket,
    TlsStream stream, std::shared_ptr<asio::ssl::context> tls_context, EventSender events)
{
    return start_session(id, ticket, std::move(stream), std::move(tls_context), std::move(events));
}

}
