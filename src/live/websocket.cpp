#include "live/websocket.h"

#include "engine/tls/host_certs.h"
#include "engine/tls/tls_config.h"
#include "live/ca_file.h"
#include "live/field_syntax_internal.h"
#include "live/websocket_connections_internal.h"
#include "url/url.h"

#include <openssl/ssl.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quoll::websocket {

using live::EventKind;

std::string WsError::message() const
{
    switch (code) {
    case Code::ConnectionFailed:
        return "websocket error: " + text;
    case Code::InvalidRequest:
        return "invalid request: " + text;
    case Code::TlsSettings:
        return tls.message();
    case Code::NoSuchConnection:
        return "no such connection";
    }
    std::unreachable();
}

WsError connection_failed(std::string text)
{
    return { .code = WsError::Code::ConnectionFailed, .text = std::move(text) };
}

static WsError invalid_request(std::string text)
{
    return { .code = WsError::Code::InvalidRequest, .text = std::move(text) };
}

void emit(const EventSender& events, WsEvent event)
{
    (void)events.send(std::move(event));
}

WsEvent event_of(std::string_view id, EventKind kind)
{
    return { .id = std::string(id), .kind = kind };
}

std::vector<model::KeyValue> handshake_headers(const model::KeyValues& headers)
{
    std::vector<model::KeyValue> usable;
    for (const auto& header : headers)
        if (header.enabled && live::is_field_name(header.key) && live::is_field_value(header.value))
            usable.push_back(header);
    return usable;
}

std::expected<HandshakeTarget, std::string> handshake_target(std::string_view url_text)
{
    auto url = url::Url::parse(url_text);
    if (!url)
        return std::unexpected(url.error().message());
    bool secure = url->scheme() == "wss";
    if (!secure && url->scheme() != "ws")
        return std::unexpected("URL scheme not supported: " + url->scheme());
    // Special schemes always have a host; this only guards the record.
    std::string host = url->hostname();
    if (host.empty())
        return std::unexpected(std::string("the URL has no host"));
    HandshakeTarget target;
    target.secure = secure;
    target.host_header = url->host();
    target.connect_host = host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    target.port = std::to_string(url->port_number().value_or(secure ? 443 : 80));
    // RFC 6455 §3: the resource name is the path and query; a fragment is never sent.
    target.resource = url->pathname() + url->search();
    target.tls_name = host;
    return target;
}

ConnectionTable& connections()
{
    static ConnectionTable table;
    return table;
}

// The TLS settings are checked for every URL, so a broken CA file is
// reported even for ws; only wss uses them. Without settings of its own a
// wss connection trusts the system's roots, with verification on. Either
// way the connection is bound to its host name before the handshake.
static std::expected<std::optional<tls::ClientConfig>, WsError> tls_setup(const model::TlsConfig& tls,
    std::string_view url, bool secure)
{
    model::TlsConfig effective = certs::or_registered(tls, url);
    auto configured = tls::client_config(effective);
    if (!configured)
        return std::unexpected(WsError { .code = WsError::Code::TlsSettings, .tls = configured.error() });
    if (!effective.ca_cert_path.empty() && !effective.insecure_skip_verify)
        if (auto refused = live::ca_file_refusal(effective.ca_cert_path))
            return std::unexpected(WsError { .code = WsError::Code::TlsSettings, .tls = engine::EngineError::tls(*refused) });
    if (*configured || !secure)
        return std::move(*configured);
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context)
        return std::unexpected(connection_failed("could not create a TLS context"));
    SSL_CTX_set_default_verify_paths(context.get());
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    return tls::ClientConfig { std::move(context), true };
}

std::expected<void, WsError> connect(std::string_view id, std::string_view url, const model::KeyValues& headers,
    const model::TlsConfig& tls, EventSender events)
{
    auto target = handshake_target(url);
    if (!target)
        return std::unexpected(invalid_request(target.error()));
    std::vector<model::KeyValue> usable = handshake_headers(headers);
    auto config = tls_setup(tls, url, target->secure);
    if (!config)
        return std::unexpected(config.error());
    // Entered before anything is sent, so that closing the id ends a
    // connect that hangs; lookups see it only once it is open.
    auto ticket = connections().begin(id);
    std::expected<void, WsError> opened;
    // The library reports some failures (memory, a refused option) by throwing.
    try {
        opened = target->secure ? connect_tls(id, ticket, *target, usable, **config, std::move(events))
                                : connect_plain(id, ticket, *target, usable, std::move(events));
    } catch (const std::exception& failure) {
        opened = std::unexpected(connection_failed(failure.what()));
    }
    if (!opened)
        (void)connections().remove_own(id, ticket);
    return opened;
}

std::expected<void, WsError> send(std::string_view id, std::string text)
{
    auto queued = connections().with(id, [&](std::optional<CommandSender>& commands) {
        return commands && commands->send({ WsCommand::Kind::SendText, std::move(text) });
    });
    if (!queued.value_or(false))
        return std::unexpected(WsError { .code = WsError::Code::NoSuchConnection });
    return {};
}

void close(std::string_view id)
{
    // The close frame is the last thing sent: later sends find no connection.
    (void)connections().with(id, [](std::optional<CommandSender>& commands) {
        bool queued = commands && commands->send({ WsCommand::Kind::Close, {} });
        commands.reset();
        return queued;
    });
    // A connection still opening under the id ends there.
    connections().cancel(id);
}

}
