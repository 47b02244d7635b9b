#pragma once

// The bodies of the live session commands for WebSocket connections and SSE
// streams. The opening commands start the session's forwarding task first,
// then open it; the others find a session by the id the front end chose.

#include "commands/services.h"
#include "live/sse.h"
#include "live/websocket.h"
#include "model/key_value.h"
#include "model/request.h"
#include "model/tls.h"

#include <expected>
#include <string>

namespace quoll::commands {

// Events of the session go out as "ws:event"; null once the connection is open.
[[nodiscard]] std::expected<void, websocket::WsError> ws_connect(const AppHandle& app, std::string id, std::string url,
    model::KeyValues headers, model::TlsConfig tls);
[[nodiscard]] std::expected<void, websocket::WsError> ws_send(std::string id, std::string message);
void ws_close(std::string id);

// Events of the stream go out as "sse:event"; null once the stream is open.
[[nodiscard]] std::expected<void, sse::SseError> sse_connect(const AppHandle& app, std::string id,
    model::HttpRequestSpec spec);
void sse_close(std::string id);

}
