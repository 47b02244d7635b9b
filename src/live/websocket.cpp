#include "live/websocket.h"

#include "engine/tls/host_certs.h"
#include "engine/tls/tls_config.h"
#include "live/field_syntax_internal.h"
#include "util/runtime_asio.h"
#include "live/websocket_internal.h"
#include "url/url.h"
#include "util/base64.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

namespace quoll::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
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

static WsError connection_failed(std::string text)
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

static WsEvent event_of(std::string_view id, EventKind kind)
{
    return { .id = std::string(id), .kind = kind };
}

static std::string reason_of(const error_code& failed)
{
    // RFC 6455 §7.1.1: a connection should end with the closing handshake;
    // "End of file" alone would not tell the user what happened.
    if (failed == asio::error::eof)
        return "the server closed the connection without a closing handshake";
    return failed.message();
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

namespace {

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

// The process-wide table of open connections: id → the sending end of the
// connection's command queue. Each entry carries a serial number so that a
// reader that ends removes its own entry and never one entered later under
// the same id.
class ConnectionTable {
public:
    uint64_t enter(std::string_view id, CommandSender commands)
    {
        std::lock_guard lock(m_mutex);
        uint64_t serial = ++m_last_serial;
        m_entries.insert_or_assign(std::string(id), Entry { serial, std::move(commands) });
        return serial;
    }

    void remove_own(std::string_view id, uint64_t serial)
    {
        std::optional<Entry> removed;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_entries.find(id);
            if (it == m_entries.end() || it->second.serial != serial)
                return;
            removed = std::move(it->second);
            m_entries.erase(it);
        }
        // Dropping the sender wakes the writer; done outside the lock.
    }

    // False when no connection has `id` or its writer has ended.
    bool queue(std::string_view id, WsCommand command)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        return it != m_entries.end() && it->second.commands.send(std::move(command));
    }

private:
    struct Entry {
        uint64_t serial = 0;
        CommandSender commands;
    };

    std::mutex m_mutex;
    std::map<std::string, Entry, std::less<>> m_entries;
    uint64_t m_last_serial = 0;
};

}

static ConnectionTable& connections()
{
    static ConnectionTable table;
    return table;
}

namespace {

using PlainStream = ws::stream<tcp::socket>;
using TlsStream = ws::stream<asio::ssl::stream<tcp::socket>>;

// One open connection: the stream, its writer and its reader. Every
// operation on the stream runs on the strand its socket was made with, so
// the one read and the one write the stream allows at a time never race.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
public:
    Connection(std::string id, Stream stream, std::shared_ptr<asio::ssl::context> tls_context)
        : m_id(std::move(id))
        , m_tls_context(std::move(tls_context))
        , m_stream(std::move(stream))
    {
    }

    // Starts the writer and the reader; `serial` names the table entry.
    void start(uint64_t serial, CommandReceiver commands, EventSender events)
    {
        auto self = this->shared_from_this();
        asio::post(m_stream.get_executor(),
            [self, serial, commands = std::move(commands), events = std::move(events)]() mutable {
                self->m_serial = serial;
                self->m_commands.emplace(std::move(commands));
                self->m_events.emplace(std::move(events));
                self->pump_commands();
                self->read_next();
            });
    }

private:
    void pump_commands()
    {
        if (m_writing || !m_commands)
            return;
        while (m_next_command == m_pending.size()) {
            m_next_command = 0;
            switch (m_commands->take_all(m_pending)) {
            case event_queue::Poll::Ready:
                break;
            case event_queue::Poll::Closed:
                // The entry was removed or replaced: the writer stops without
                // a close frame, and the reader carries on.
                end_writer();
                return;
            case event_queue::Poll::Pending: {
                auto self = this->shared_from_this();
                auto wake = [self] { asio::post(self->m_stream.get_executor(), [self] { self->pump_commands(); }); };
                if (m_commands->wake_on_change(std::move(wake)))
                    return;
                break;
            }
            }
        }
        WsCommand command = std::move(m_pending[m_next_command++]);
        m_writing = true;
        auto self = this->shared_from_this();
        switch (command.kind) {
        case WsCommand::Kind::SendText:
            m_outgoing = std::move(command.text);
            m_stream.text(true);
            m_stream.async_write(asio::buffer(m_outgoing), [self](error_code failed, size_t) {
                self->m_writing = false;
                // A failed send ends the writer silently; the reader sees the
                // broken connection and reports it.
                if (failed)
                    self->end_writer();
                else
                    self->pump_commands();
            });
            return;
        case WsCommand::Kind::Close:
            // RFC 6455 §5.5.1: a close frame may carry no status code at all.
            m_close_started = true;
            m_stream.async_close(ws::close_reason {}, [self](error_code failed) {
                self->m_writing = false;
                self->m_close_result = failed ? failed : error_code(ws::error::closed);
                self->end_writer();
                // The closing handshake took the pending read over; its end is the reader's.
                if (std::exchange(self->m_reader_parked, false))
                    self->finish(*self->m_close_result);
            });
            return;
        }
    }

    // Later sends find the queue closed and answer "no such connection".
    void end_writer()
    {
        m_commands.reset();
        m_pending.clear();
        m_next_command = 0;
    }

    void read_next()
    {
        auto self = this->shared_from_this();
        m_stream.async_read(m_incoming, [self](error_code failed, size_t) { self->on_read(failed); });
    }

    void on_read(error_code failed)
    {
        // Our own close frame cancels the pending read: the library reads the
        // peer's answer itself, and the close's outcome is what the reader
        // would have seen.
        if (failed == asio::error::operation_aborted && m_close_started) {
            if (!m_close_result) {
                m_reader_parked = true;
                return;
            }
            return finish(*m_close_result);
        }
        if (failed)
            return finish(failed);
        std::string_view payload(static_cast<const char*>(m_incoming.cdata().data()), m_incoming.size());
        WsEvent event = event_of(m_id, EventKind::Message);
        if (m_stream.got_text()) {
            event.data = std::string(payload);
            event.binary = false;
        } else {
            event.data = base64::encode(payload);
            event.binary = true;
        }
        m_incoming.clear();
        emit(*m_events, std::move(event));
        read_next();
    }

    // The one place a connection ends: the peer's close frame is no error,
    // anything else is reported once; "close" always comes last.
    void finish(error_code failed)
    {
        if (failed != ws::error::closed)
            emit(*m_events, { .id = m_id, .kind = EventKind::Error, .data = reason_of(failed) });
        connections().remove_own(m_id, m_serial);
        emit(*m_events, event_of(m_id, EventKind::Close));
        m_events.reset();
        error_code ignored;
        beast::get_lowest_layer(m_stream).close(ignored);
    }

    const std::string m_id;
    const std::shared_ptr<asio::ssl::context> m_tls_context; // outlives the stream
    Stream m_stream;
    uint64_t m_serial = 0;
    std::optional<CommandReceiver> m_commands;
    std::vector<WsCommand> m_pending;
    size_t m_next_command = 0;
    bool m_writing = false;
    bool m_close_started = false;
    std::optional<error_code> m_close_result; // once the closing handshake is over
    bool m_reader_parked = false;             // the read ended by the close, which is still going on
    std::string m_outgoing;
    std::optional<EventSender> m_events;
    beast::flat_buffer m_incoming;
};

}

// The TLS settings are checked for every URL, so a broken CA file is
// reported even for ws; only wss uses them. Without settings of its own a
// wss connection trusts the system's roots, with verification on. Either
// way the connection is bound to its host name before the handshake.
static std::expected<std::optional<tls::ClientConfig>, WsError> tls_setup(const model::TlsConfig& tls,
    std::string_view url, bool secure)
{
    auto configured = tls::client_config(certs::or_registered(tls, url));
    if (!configured)
        return std::unexpected(WsError { .code = WsError::Code::TlsSettings, .tls = configured.error() });
    if (*configured || !secure)
        return std::move(*configured);
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context)
        return std::unexpected(connection_failed("could not create a TLS context"));
    SSL_CTX_set_default_verify_paths(context.get());
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    return tls::ClientConfig { std::move(context), true };
}

// The opening handshake on a connected stream, with the user's headers in
// place of the library's defaults.
template <class Stream>
static std::expected<void, WsError> perform_handshake(Stream& stream, const HandshakeTarget& target,
    const std::vector<model::KeyValue>& headers)
{
    stream.set_option(ws::stream_base::decorator([&headers](ws::request_type& request) {
        // The library names itself in a user agent; this client sends none.
        request.erase(http::field::user_agent);
        for (const auto& header : headers)
            request.set(header.key, header.value);
    }));
    ws::response_type response;
    error_code failed;
    stream.handshake(response, target.host_header, target.resource, failed);
    if (failed == ws::error::upgrade_declined)
        return std::unexpected(connection_failed(reason_of(failed) + " (HTTP " + std::to_string(response.result_int())
            + ")"));
    if (failed)
        return std::unexpected(connection_failed(reason_of(failed)));
    return {};
}

static std::expected<tcp::socket, WsError> connect_socket(const asio::any_io_executor& strand,
    const HandshakeTarget& target)
{
    tcp::resolver resolver(strand);
    error_code failed;
    auto endpoints = resolver.resolve(target.connect_host, target.port, failed);
    if (failed)
        return std::unexpected(connection_failed(target.connect_host + ": " + reason_of(failed)));
    tcp::socket socket(strand);
    asio::connect(socket, endpoints, failed);
    if (failed)
        return std::unexpected(connection_failed(reason_of(failed) + " (" + target.host_header + ")"));
    return socket;
}

template <class Stream>
static void open_session(std::string_view id, Stream stream, std::shared_ptr<asio::ssl::context> tls_context,
    EventSender events)
{
    auto connection = std::make_shared<Connection<Stream>>(std::string(id), std::move(stream), std::move(tls_context));
    auto [commands, receiver] = event_queue::make<WsCommand>();
    uint64_t serial = connections().enter(id, std::move(commands));
    emit(events, event_of(id, EventKind::Open));
    connection->start(serial, std::move(receiver), std::move(events));
}

static std::expected<void, WsError> connect_plain(std::string_view id, const HandshakeTarget& target,
    const std::vector<model::KeyValue>& headers, EventSender events)
{
    auto strand = asio::make_strand(runtime::executor());
    auto socket = connect_socket(strand, target);
    if (!socket)
        return std::unexpected(socket.error());
    PlainStream stream(std::move(*socket));
    auto handshake = perform_handshake(stream, target, headers);
    if (!handshake)
        return handshake;
    open_session(id, std::move(stream), nullptr, std::move(events));
    return {};
}

static std::expected<void, WsError> connect_tls(std::string_view id, const HandshakeTarget& target,
    const std::vector<model::KeyValue>& headers, const tls::ClientConfig& config, EventSender events)
{
    // The library's context owns the handle it is given: it gets a reference of its own.
    SSL_CTX_up_ref(config.context.get());
    auto tls_context = std::make_shared<asio::ssl::context>(config.context.get());
    auto strand = asio::make_strand(runtime::executor());
    auto socket = connect_socket(strand, target);
    if (!socket)
        return std::unexpected(socket.error());
    TlsStream stream(std::move(*socket), *tls_context);
    if (!tls::prepare_connection(config, stream.next_layer().native_handle(), target.tls_name))
        return std::unexpected(connection_failed("the TLS library refused the host name " + target.tls_name));
    error_code failed;
    stream.next_layer().handshake(asio::ssl::stream_base::client, failed);
    if (failed)
        return std::unexpected(connection_failed(reason_of(failed)));
    auto handshake = perform_handshake(stream, target, headers);
    if (!handshake)
        return handshake;
    open_session(id, std::move(stream), std::move(tls_context), std::move(events));
    return {};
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
    // The library reports some failures (memory, a refused option) by throwing.
    try {
        if (target->secure)
            return connect_tls(id, *target, usable, **config, std::move(events));
        return connect_plain(id, *target, usable, std::move(events));
    } catch (const std::exception& failure) {
        return std::unexpected(connection_failed(failure.what()));
    }
}

std::expected<void, WsError> send(std::string_view id, std::string text)
{
    if (!connections().queue(id, { WsCommand::Kind::SendText, std::move(text) }))
        return std::unexpected(WsError { .code = WsError::Code::NoSuchConnection });
    return {};
}

void close(std::string_view id)
{
    (void)connections().queue(id, { WsCommand::Kind::Close, {} });
}

}
