#pragma once

// A WebSocket connection over either kind of stream: the opening steps and
// then the reader and writer. Each is a template instantiated once per kind
// of stream, each instantiation in a file of its own: the opening steps in
// websocket_plain.cpp and websocket_tls.cpp (the TLS stream's HTTP upgrade in
// websocket_tls_upgrade.cpp), the open connection in
// websocket_plain_session.cpp and websocket_tls_session.cpp. The TLS stream
// beneath a secure connection is compiled once, in websocket_tls_layer.cpp.

#include "live/websocket_connections_internal.h"
#include "live/websocket_tls_layer_internal.h"
#include "util/base64.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quoll::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

inline std::string reason_of(const error_code& failed)
{
    // RFC 6455 §7.1.1: a connection should end with the closing handshake;
    // "End of file" alone would not tell the user what happened.
    if (failed == asio::error::eof)
        return "the server closed the connection without a closing handshake";
    return failed.message();
}

// How long each opening step may take. The network gives no answer of its
// own to a peer that stays silent, and a connect that waited for ever could
// only be ended by closing its id; a peer that has not answered by then is
// not going to.
inline constexpr auto RESOLVE_LIMIT = std::chrono::seconds(30);   // the host name lookup
inline constexpr auto CONNECT_LIMIT = std::chrono::seconds(30);   // the TCP connection
inline constexpr auto TLS_LIMIT = std::chrono::seconds(30);       // the TLS handshake
inline constexpr auto HANDSHAKE_LIMIT = std::chrono::seconds(30); // the HTTP upgrade
// How long our close frame may wait for the peer's: RFC 6455 §7.1.1 lets the
// client end the connection itself when the server does not close it, and
// a closed connection must not stay listed for ever.
inline constexpr auto CLOSE_LIMIT = std::chrono::seconds(5);
// From this size on a message's event takes the receive buffer's storage
// instead of a copy: copying costs more than a fresh buffer for the next
// message. Smaller ones are copied, so that a queued event holds no more
// than its text and the buffer is reused.
inline constexpr size_t MOVE_OUT_BYTES = 64 * 1024;
// Room for the JSON of a message's event around its text: the id, the kind
// and the flag, with some to spare for escapes.
inline constexpr size_t JSON_ROOM_BYTES = 4096;

// The receive buffer of a connection as the library fills it: a message is
// read straight into the text that leaves with its event. A large one gets
// room to spare for its base64 form (a third more) and the event's JSON
// around it, which then take its place instead of a fresh copy each; room
// that is never written costs address space only.
class MessageBuffer {
public:
    using const_buffers_type = asio::const_buffer;
    using mutable_buffers_type = asio::mutable_buffer;

    explicit MessageBuffer(std::string& text)
        : m_text(text)
        , m_size(text.size())
    {
    }

    size_t size() const { return m_size; }
    size_t max_size() const { return m_text.max_size(); }
    size_t capacity() const { return m_text.capacity(); }
    const_buffers_type data() const { return { m_text.data(), m_size }; }

    mutable_buffers_type prepare(size_t count)
    {
        if (count > max_size() - m_size)
            throw std::length_error("the WebSocket message is larger than a text can hold");
        size_t needed = m_size + count;
        if (needed > m_text.capacity())
            m_text.reserve(needed < MOVE_OUT_BYTES ? needed : needed + needed / 2 + JSON_ROOM_BYTES);
        // Not filled first: the library writes what it commits.
        m_text.resize_and_overwrite(needed, [needed](char*, size_t) { return needed; });
        return { m_text.data() + m_size, count };
    }

    void commit(size_t count)
    {
        m_size += std::min(count, m_text.size() - m_size);
        m_text.resize(m_size);
    }

    void consume(size_t count)
    {
        count = std::min(count, m_size);
        m_text.erase(0, count);
        m_size -= count;
    }

private:
    std::string& m_text;
    size_t m_size;
};

using PlainStream = ws::stream<beast::tcp_stream>;
using TlsStream = ws::stream<TlsLayer>;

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

    // Starts the writer and the reader; `ticket` names the table entry.
    void start(session_table::Ticket ticket, CommandReceiver commands, EventSender events)
    {
        auto self = this->shared_from_this();
        asio::post(m_stream.get_executor(),
            [self, ticket = std::move(ticket), commands = std::move(commands), events = std::move(events)]() mutable {
                self->m_ticket = std::move(ticket);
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
        m_incoming_buffer.emplace(m_incoming);
        m_stream.async_read(*m_incoming_buffer, [self](error_code failed, size_t) { self->on_read(failed); });
    }

    // The message just read, leaving the receive buffer empty.
    std::string take_incoming()
    {
        m_incoming_buffer.reset();
        if (m_incoming.size() >= MOVE_OUT_BYTES)
            return std::exchange(m_incoming, {});
        std::string message = m_incoming;
        m_incoming.clear();
        return message;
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
        WsEvent event = event_of(m_id, live::EventKind::Message);
        if (m_stream.got_text()) {
            event.data = take_incoming();
            event.binary = false;
        } else {
            event.data = take_incoming();
            base64::encode_in_place(*event.data);
            event.binary = true;
        }
        emit(*m_events, std::move(event));
        read_next();
    }

    // The one place a connection ends: the peer's close frame is no error,
    // anything else is reported once; "close" always comes last.
    void finish(error_code failed)
    {
        // A peer that never answered our close frame: the connection is torn
        // down all the same, which is what was asked.
        if (m_close_started && failed == beast::error::timeout)
            failed = ws::error::closed;
        if (failed != ws::error::closed)
            emit(*m_events, { .id = m_id, .kind = live::EventKind::Error, .data = reason_of(failed) });
        (void)connections().remove_own(m_id, m_ticket);
        emit(*m_events, event_of(m_id, live::EventKind::Close));
        m_events.reset();
        beast::get_lowest_layer(m_stream).close();
    }

    const std::string m_id;
    const std::shared_ptr<asio::ssl::context> m_tls_context; // outlives the stream
    Stream m_stream;
    session_table::Ticket m_ticket;
    std::optional<CommandReceiver> m_commands;
    std::vector<WsCommand> m_pending;
    size_t m_next_command = 0;
    bool m_writing = false;
    bool m_close_started = false;
    std::optional<error_code> m_close_result; // once the closing handshake is over
    bool m_reader_parked = false;             // the read ended by the close, which is still going on
    std::string m_outgoing;
    std::optional<EventSender> m_events;
    std::string m_incoming;
    std::optional<MessageBuffer> m_incoming_buffer; // the read's view of m_incoming
};

// The opening steps of one connection, run on its strand while the
// command's thread waits for their outcome: the name lookup, the TCP
// connection, the TLS handshake (wss) and the HTTP upgrade, each within its
// named limit. Closing the id while they run ends them at once.
template <class Stream>
class Opening : public std::enable_shared_from_this<Opening<Stream>> {
public:
    static constexpr bool SECURE = std::is_same_v<Stream, TlsStream>;

    template <class... StreamArguments>
    Opening(asio::any_io_executor strand, const HandshakeTarget& target, const std::vector<model::KeyValue>& headers,
        StreamArguments&&... stream_arguments)
        : m_strand(std::move(strand))
        , m_target(target)
        , m_headers(headers)
        , m_resolver(m_strand)
        , m_timer(m_strand)
        , m_stream(std::forward<StreamArguments>(stream_arguments)...)
    {
    }

    // Runs the steps; the stream is then open, or the error says which step
    // failed and why.
    std::expected<void, WsError> run(std::stop_token stop)
    {
        auto self = this->shared_from_this();
        auto outcome = m_outcome.get_future();
        {
            std::stop_callback cancel_on_close(stop, [self] {
                asio::post(self->m_strand, [self] { self->cancel(); });
            });
            asio::post(m_strand, [self] { self->resolve(); });
            outcome.wait();
        }
        return outcome.get();
    }

    Stream& stream() { return m_stream; }

private:
    void resolve()
    {
        if (m_cancelled)
            return fail(asio::error::operation_aborted, {});
        auto self = this->shared_from_this();
        m_step = "the name lookup of " + m_target.connect_host;
        m_limit = RESOLVE_LIMIT;
        m_timer.expires_after(RESOLVE_LIMIT);
        m_timer.async_wait([self](error_code failed) {
            if (!failed) {
                self->m_timed_out = true;
                self->m_resolver.cancel();
            }
        });
        m_resolver.async_resolve(m_target.connect_host, m_target.port,
            [self](error_code failed, tcp::resolver::results_type endpoints) {
                self->m_timer.cancel();
                if (failed)
                    return self->fail(failed, self->m_target.connect_host + ": ");
                self->connect(std::move(endpoints));
            });
    }

    void connect(tcp::resolver::results_type endpoints)
    {
        if (m_cancelled)
            return fail(asio::error::operation_aborted, {});
        auto self = this->shared_from_this();
        m_step = "the TCP connection to " + m_target.host_header;
        m_limit = CONNECT_LIMIT;
        auto& lowest = beast::get_lowest_layer(m_stream);
        lowest.expires_after(CONNECT_LIMIT);
        lowest.async_connect(endpoints, [self](error_code failed, const tcp::endpoint&) {
            if (failed)
                return self->fail(failed, {}, " (" + self->m_target.host_header + ")");
            if constexpr (SECURE)
                self->secure();
            else
                self->upgrade();
        });
    }

    void secure()
    {
        if (m_cancelled)
            return fail(asio::error::operation_aborted, {});
        auto self = this->shared_from_this();
        m_step = "the TLS handshake with " + m_target.host_header;
        m_limit = TLS_LIMIT;
        beast::get_lowest_layer(m_stream).expires_after(TLS_LIMIT);
        m_stream.next_layer().async_handshake(asio::ssl::stream_base::client, [self](error_code failed) {
            if (failed)
                return self->fail(failed, {});
            self->upgrade();
        });
    }

    // Out of the class, so that the TLS stream's, long to compile, can be
    // compiled in a file of its own.
    void upgrade();

    void cancel()
    {
        if (m_settled)
            return;
        m_cancelled = true;
        m_timer.cancel();
        m_resolver.cancel();
        beast::get_lowest_layer(m_stream).cancel();
    }

    void fail(const error_code& failed, const std::string& before, const std::string& after = {})
    {
        if (m_cancelled)
            return settle(std::unexpected(connection_failed("the connection was closed while it opened")));
        if (failed == beast::error::timeout || (m_timed_out && failed == asio::error::operation_aborted))
            return settle(std::unexpected(connection_failed(
                m_step + " took longer than " + std::to_string(m_limit.count()) + " s")));
        settle(std::unexpected(connection_failed(before + reason_of(failed) + after)));
    }

    void settle(std::expected<void, WsError> outcome)
    {
        if (std::exchange(m_settled, true))
            return;
        m_timer.cancel();
        m_outcome.set_value(std::move(outcome));
    }

    asio::any_io_executor m_strand;
    const HandshakeTarget& m_target;
    std::vector<model::KeyValue> m_headers;
    tcp::resolver m_resolver;
    asio::steady_timer m_timer; // the name lookup's limit
    Stream m_stream;
    ws::response_type m_response;
    std::string m_step;
    std::chrono::seconds m_limit {};
    bool m_timed_out = false;
    bool m_cancelled = false;
    bool m_settled = false;
    std::promise<std::expected<void, WsError>> m_outcome;
};

template <class Stream>
void Opening<Stream>::upgrade()
{
    if (m_cancelled)
        return fail(asio::error::operation_aborted, {});
    auto self = this->shared_from_this();
    m_step = "the WebSocket handshake with " + m_target.host_header;
    m_limit = HANDSHAKE_LIMIT;
    // From here on the WebSocket stream keeps its own time: the TCP
    // layer's must be off, the upgrade's limit is the stream's.
    beast::get_lowest_layer(m_stream).expires_never();
    m_stream.set_option(ws::stream_base::timeout { HANDSHAKE_LIMIT, ws::stream_base::none(), false });
    m_stream.set_option(ws::stream_base::decorator([headers = m_headers](ws::request_type& request) {
        // The library names itself in a user agent; this client sends none.
        request.erase(http::field::user_agent);
        for (const auto& header : headers)
            request.set(header.key, header.value);
    }));
    m_stream.async_handshake(m_response, m_target.host_header, m_target.resource, [self](error_code failed) {
        if (failed == ws::error::upgrade_declined)
            return self->fail(failed, {}, " (HTTP " + std::to_string(self->m_response.result_int()) + ")");
        if (failed)
            return self->fail(failed, {});
        // Open: no limit on waiting for messages; the closing handshake
        // has one.
        self->m_stream.set_option(ws::stream_base::timeout { CLOSE_LIMIT, ws::stream_base::none(), false });
        self->settle({});
    });
}

// The TLS stream's upgrade is compiled in websocket_tls_upgrade.cpp.
extern template void Opening<TlsStream>::upgrade();

// The connection opened under `ticket` becomes the entry under its id and
// starts reading and writing; a close that came meanwhile fails it instead.
template <class Stream>
std::expected<void, WsError> start_session(std::string_view id, const session_table::Ticket& ticket,
    Stream stream, std::shared_ptr<asio::ssl::context> tls_context, EventSender events)
{
    auto [commands, receiver] = event_queue::make<WsCommand>();
    auto entered = connections().open(id, ticket, std::optional<CommandSender>(std::move(commands)));
    if (!entered)
        return std::unexpected(connection_failed("the connection was closed while it opened"));
    auto connection = std::make_shared<Connection<Stream>>(std::string(id), std::move(stream), std::move(tls_context));
    emit(events, event_of(id, live::EventKind::Open));
    connection->start(ticket, std::move(receiver), std::move(events));
    return {};
}

[[nodiscard]] std::expected<void, WsError> start_plain_session(std::string_view id, const session_table::Ticket& ticket,
    PlainStream stream, EventSender events);
[[nodiscard]] std::expected<void, WsError> start_tls_session(std::string_view id, const session_table::Ticket& ticket,
    TlsStream stream, std::shared_ptr<asio::ssl::context> tls_context, EventSender events);

}
