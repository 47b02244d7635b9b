#include "mcp_protocol/connection.h"

#include "mcp_protocol/line_transport.h"

#include <utility>

namespace quoll::mcp_protocol {

using nlohmann::json;

static std::string id_key(const RequestId& id)
{
    return id.dump();
}

Responder::Responder(std::shared_ptr<Connection> connection, RequestId id, std::stop_source stop)
    : m_connection(std::move(connection))
    , m_id(std::move(id))
    , m_stop(std::move(stop))
{
}

Responder::~Responder()
{
    if (m_connection)
        error({ INTERNAL_ERROR, "the request ended without an answer", std::nullopt });
}

void Responder::result(const json& result)
{
    answer(result_text(m_id, result));
}

void Responder::error(const ErrorObject& error)
{
    answer(error_text(m_id, error));
}

void Responder::answer(const std::string& text)
{
    auto connection = std::exchange(m_connection, nullptr);
    if (connection)
        connection->finish_incoming(m_id, text);
}

std::shared_ptr<Connection> Connection::create(std::unique_ptr<Transport> transport)
{
    return std::shared_ptr<Connection>(new Connection(std::move(transport)));
}

std::expected<std::shared_ptr<Connection>, ProtocolError> Connection::over_descriptors(int input_fd, int output_fd)
{
    auto transport = LineTransport::create(input_fd, output_fd);
    if (!transport)
        return std::unexpected(transport.error());
    return create(std::move(*transport));
}

Connection::Connection(std::unique_ptr<Transport> transport)
    : m_transport(std::move(transport))
{
}

void Connection::close()
{
    std::map<std::string, std::stop_source> incoming;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        incoming = std::move(m_incoming);
        m_incoming.clear();
    }
    for (auto& [key, stop] : incoming)
        stop.request_stop();
    m_transport->close();
    m_answered.notify_all();
}

bool Connection::is_closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void Connection::cancel_incoming(const RequestId& id)
{
    std::stop_source stop;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_incoming.find(id_key(id));
        if (found == m_incoming.end())
            return;
        stop = std::move(found->second);
        m_incoming.erase(found);
    }
    stop.request_stop();
    m_answered.notify_all();
}

size_t Connection::incoming_in_flight() const
{
    std::lock_guard lock(m_mutex);
    return m_incoming.size();
}

void Connection::wait_until_answered() const
{
    std::unique_lock lock(m_mutex);
    m_answered.wait(lock, [&] { return m_closed || m_incoming.empty(); });
}

void Connection::finish_incoming(const RequestId& id, const std::string& text)
{
    {
        std::lock_guard lock(m_mutex);
        auto found = m_incoming.find(id_key(id));
        // Cancelled or closed meanwhile: MCP asks that a cancelled request
        // get no answer at all.
        if (found == m_incoming.end())
            return;
        m_incoming.erase(found);
    }
    write_line(text);
    m_answered.notify_all();
}

bool Connection::write_line(std::string_view text)
{
    if (is_closed())
        return false;
    if (m_transport->write(text))
        return true;
    close();
    return false;
}

bool Connection::notify(std::string_view method, const json& params)
{
    return write_line(notification_text(method, params));
}

std::expected<RequestId, RequestFailure> Connection::send_request(std::string_view method, const json& params,
    std::function<void(Answer)> on_answer)
{
    RequestId id;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_reading_over)
            return std::unexpected(RequestFailure { .kind = RequestFailure::Kind::Closed });
        id = m_next_id++;
        m_outgoing.emplace(id_key(id), std::move(on_answer));
    }
    auto written = m_transport->write(request_text(id, method, params));
    if (written)
        return id;
    std::function<void(Answer)> dropped;
    bool was_closed = false;
    {
        std::lock_guard lock(m_mutex);
        was_closed = m_closed || m_reading_over;
        auto found = m_outgoing.find(id_key(id));
        // Already failed by the connection's end: its answer has been given.
        if (found == m_outgoing.end())
            return id;
        dropped = std::move(found->second);
        m_outgoing.erase(found);
    }
    close();
    if (was_closed)
        return std::unexpected(RequestFailure { .kind = RequestFailure::Kind::Closed });
    return std::unexpected(RequestFailure { .kind = RequestFailure::Kind::SendFailed, .detail = written.error().message() });
}

void Connection::fail_request(const RequestId& id, RequestFailure failure)
{
    std::function<void(Answer)> on_answer;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_outgoing.find(id_key(id));
        if (found == m_outgoing.end())
            return;
        on_answer = std::move(found->second);
        m_outgoing.erase(found);
    }
    on_answer(std::unexpected(std::move(failure)));
}

void Connection::fail_outgoing()
{
    std::map<std::string, std::function<void(Answer)>> outgoing;
    {
        std::lock_guard lock(m_mutex);
        m_reading_over = true;
        outgoing = std::move(m_outgoing);
        m_outgoing.clear();
    }
    for (auto& [key, on_answer] : outgoing)
        on_answer(std::unexpected(RequestFailure { .kind = RequestFailure::Kind::Closed }));
}

void Connection::skip_oversized(std::string_view, std::string_view)
{
    write_line(error_text(std::nullopt, { PARSE_ERROR, "Parse error: the message is too long", std::nullopt }));
}

void Connection::dispatch(std::string_view line, const Handlers& handlers)
{
    auto message = parse_message(line);
    if (!message) {
        write_line(error_text(message.error().id, message.error().error));
        if (handlers.on_stray)
            handlers.on_stray({ line, nullptr });
        return;
    }
    if (auto* request = std::get_if<Request>(&*message)) {
        std::stop_source stop;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return;
            // A second request under an id still in flight could never be
            // told apart in the answers: refuse it.
            if (!m_incoming.emplace(id_key(request->id), stop).second) {
                write_line(error_text(request->id, { INVALID_REQUEST, "Invalid Request: this id is already in use", std::nullopt }));
                return;
            }
        }
        RequestId id = request->id;
        handlers.on_request(std::move(*request), Responder(shared_from_this(), std::move(id), std::move(stop)));
        return;
    }
    if (auto* notification = std::get_if<Notification>(&*message)) {
        if (handlers.on_notification)
            handlers.on_notification(std::move(*notification));
        return;
    }
    auto& response = std::get<Response>(*message);
    std::function<void(Answer)> on_answer;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_outgoing.find(id_key(response.id));
        if (found != m_outgoing.end()) {
            on_answer = std::move(found->second);
            m_outgoing.erase(found);
        }
    }
    if (!on_answer) {
        if (handlers.on_stray)
            handlers.on_stray({ line, &response });
        return;
    }
    if (response.outcome)
        on_answer(std::move(*response.outcome));
    else
        on_answer(std::unexpected(RequestFailure { .kind = RequestFailure::Kind::PeerError, .error = std::move(response.outcome.error()) }));
}

TransportEnd Connection::run(const Handlers& handlers)
{
    Delivery delivery {
        .message = [&](std::string_view text) {
            if (!is_closed())
                dispatch(text, handlers);
        },
        .oversized = [&](std::string_view head, std::string_view tail) { skip_oversized(head, tail); },
        .lost = [&](const RequestId& id, RequestFailure failure) { fail_request(id, std::move(failure)); },
    };
    TransportEnd end = m_transport->run(delivery);
    fail_outgoing();
    return end;
}

}
