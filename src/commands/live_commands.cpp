/*
 * Opens, feeds and closes live sessions by id. Each opening command makes an event queue, gives
 * its receiver to a forwarding task and its sender to the session, so what the session reports
 * reaches the window under one event name.
 */
#include "commands/live_commands.h"

#include "commands/event_forwarding.h"

namespace quoll::commands {

std::expected<void, websocket::WsError> ws_connect(const AppHandle& app, std::string id, std::string url,
    model::KeyValues headers, model::TlsConfig tls)
{
    auto [sender, receiver] = event_queue::make<websocket::WsEvent>();
    // Forwarding starts before connecting, so events sent during the opening already have a
    // reader.
    start_forwarding(std::move(receiver), "ws:event", app.events);
    return websocket::connect(id, url, headers, tls, std::move(sender));
}

std::expected<void, websocket::WsError> ws_send(std::string id, std::string message)
{
    return websocket::send(id, std::move(message));
}

void ws_close(std::string id)
{
    websocket::close(id);
}

std::expected<void, sse::SseError> sse_connect(const AppHandle& app, std::string id, model::HttpRequestSpec spec)
{
    auto [sender, receiver] = event_queue::make<sse::SseEvent>();
    start_forwarding(std::move(receiver), "sse:event", app.events);
    return sse::connect(id, std::move(spec), std::move(sender));
}

void sse_close(std::string id)
{
    sse::close(id);
}

}
