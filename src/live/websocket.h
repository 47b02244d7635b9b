#pragma once

// WebSocket connections opened from the window (RFC 6455 through the
// client library: handshake, framing, masking and the answers to ping and
// close frames are its business). A connection is known by the id the
// front end chose; what arrives on it is reported as `WsEvent`s on the
// event queue that `connect` was given.

#include "codec/record.h"
#include "engine/engine_error.h"
#include "live/event_kind.h"
#include "model/key_value.h"
#include "model/tls.h"
#include "util/event_queue.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::websocket {

struct WsEvent {
    std::string id; // the connection's id
    live::EventKind kind = live::EventKind::Open;
    // A message's text, the standard base64 of a binary message, or the
    // text of a read error.
    std::optional<std::string> data;
    std::optional<bool> binary; // on messages only

    bool operator==(const WsEvent&) const = default;
};

using EventSender = event_queue::Sender<WsEvent>;

struct WsError {
    enum class Code {
        ConnectionFailed, // text: the client's reason (TCP, TLS or the opening handshake)
        InvalidRequest,   // text: why the URL makes no handshake request
        TlsSettings,      // tls: the engine's refusal of the TLS settings
        NoSuchConnection,
    };

    Code code = Code::ConnectionFailed;
    std::string text;
    engine::EngineError tls;

    [[nodiscard]] std::string message() const;
};

// Opens a connection to `url` (ws or wss, taken as it is: no variables, no
// query parameters, no authentication). Enabled `headers` with a valid name
// and value replace handshake headers of the same name, later entries
// replacing earlier ones; no user agent is added. `tls` (or the settings
// registered for the URL's host when it is empty) configures wss; server
// names are always checked against the system's roots plus the given ones
// unless the settings turn verification off. On success the connection is
// entered under `id`, replacing (without closing) a connection entered
// there before; "open" is queued on `events`, and from then on its reader
// queues every message, at most one "error" and a last "close". On failure
// nothing is queued or entered. Waits for the handshake, with no time-out
// of its own.
[[nodiscard]] std::expected<void, WsError> connect(std::string_view id, std::string_view url,
    const model::KeyValues& headers, const model::TlsConfig& tls, EventSender events);

// Queues a text message for the connection's writer without waiting for
// it to go out; NoSuchConnection when no connection has `id` or its writer
// has ended (after a close or a failed send).
[[nodiscard]] std::expected<void, WsError> send(std::string_view id, std::string text);

// Asks the connection's writer to send a close frame without a status
// code; an unknown id changes nothing. Sends answer NoSuchConnection from
// then on. The connection stays listed, and "close" comes, when its reader
// sees the end or once the peer has left the close unanswered for a few
// seconds. A connection still opening under the id fails to open.
void close(std::string_view id);

// Queues `event`; dropped without a word when the receiver is gone.
void emit(const EventSender& events, WsEvent event);

}

template <>
struct quoll::codec::Record<quoll::websocket::WsEvent> {
    using T = quoll::websocket::WsEvent;
    static constexpr std::string_view name = "WsEvent";
    static constexpr auto fields = std::tuple {
        field("id", &T::id),
        field("kind", &T::kind),
        field("data", &T::data).omit_when(if_absent),
        field("binary", &T::binary).omit_when(if_absent),
    };
};
