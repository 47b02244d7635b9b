/*
 * Opens a secure WebSocket connection and turns it into a running session. The TLS stream is built
 * on a fresh strand, prepared for the target's TLS name, taken through its opening under the
 * ticket's stop, and then moved, with its TLS context, into the session. A failure at any step
 * returns before a session starts.
 */
#include "live/websocket_stream_internal.h"
#include "util/runtime_asio.h"

#include <openssl/ssl.h>

namespace quoll::websocket {

std::expected<void, WsError> connect_tls(std::string_view id, const session_table::Ticket& ticket,
    const HandshakeTarget& target, const std::vector<model::KeyValue>& headers, const tls::ClientConfig& config,
    EventSender events)
{
    // The library's context owns the handle it is given: it gets a reference of its own.
    SSL_CTX_up_ref(config.context.get());
    auto tls_context = std::make_shared<asio::ssl::context>(config.context.get());
    auto strand = asio::make_strand(runtime::executor());
    auto opening = std::make_shared<Opening<TlsStream>>(strand, target, headers, strand, *tls_context);
    if (!tls::prepare_connection(config, opening->stream().next_layer().native_handle(), target.tls_name))
        return std::unexpected(connection_failed("the TLS library refused the host name " + target.tls_name));
    if (auto opened = opening->run(ticket.stop); !opened)
        return opened;
    return start_tls_session(id, ticket, std::move(opening->stream()), std::move(tls_context), std::move(events));
}

}
