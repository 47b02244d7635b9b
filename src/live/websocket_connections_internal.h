#pragma once

// What the public calls and the two kinds of connection share. A plain and a
// TLS connection each expand the WebSocket library's templates at length, so
// each is opened in a file of its own (websocket_plain.cpp,
// websocket_tls.cpp) and this file's callers need none of the library.

#include "engine/tls/tls_config.h"
#include "live/websocket.h"
#include "live/websocket_internal.h"
#include "util/session_table.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::websocket {

// One queued instruction for a connection's writer.
struct WsCommand {
    enum class Kind {
        SendText,
        Close,
    };
    Kind kind = Kind::SendText;
    std::string text;
};

using CommandSender = event_queue::Sender<WsCommand>;
using CommandReceiver = event_queue::Receiver<WsCommand>;

// The process-wide table of connections: id → the sending end of the
// connection's command queue, which a close takes away so that later sends
// find no connection.
using ConnectionTable = session_table::SessionTable<std::optional<CommandSender>>;

[[nodiscard]] ConnectionTable& connections();

[[nodiscard]] WsError connection_failed(std::string text);
[[nodiscard]] WsEvent event_of(std::string_view id, live::EventKind kind);

// Opens the connection to `target` under `ticket` and enters it under `id`.
[[nodiscard]] std::expected<void, WsError> connect_plain(std::string_view id, const session_table::Ticket& ticket,
    const HandshakeTarget& target, const std::vector<model::KeyValue>& headers, EventSender events);
[[nodiscard]] std::expected<void, WsError> connect_tls(std::string_view id, const session_table::Ticket& ticket,
    const HandshakeTarget& target, const std::vector<model::KeyValue>& headers, const tls::ClientConfig& config,
    EventSender events);

}
