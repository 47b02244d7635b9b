/*
 * Runs the opening steps of a ws connection to their end, then hands its stream to a session.
 */
#include "live/websocket_stream_internal.h"
#include "util/runtime_asio.h"

namespace quoll::websocket {

std::expected<void, WsError> connect_plain(std::string_view id, const session_table::Ticket& ticket,
    const HandshakeTarget& target, const std::vector<model::KeyValue>& headers, EventSender events)
{
    auto strand = asio::make_strand(runtime::executor());
    // The last argument builds the stream on the same strand, so cancel() cannot race its steps.
    auto opening = std::make_shared<Opening<PlainStream>>(strand, target, headers, strand);
    if (auto opened = opening->run(ticket.stop); !opened)
        return opened;
    return start_plain_session(id, ticket, std::move(opening->stream()), std::move(events));
}

}
