#include "mcp_protocol/connection.h"

#include "codec/codec.h"
#include "util/os_error.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace quoll::mcp_protocol {

using nlohmann::json;

// Reads arrive in pieces of this size; a line may span many of them.
static constexpr size_t READ_CHUNK_BYTES = 64 * 1024;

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

std::expected<std::shared_ptr<Connection>, std::string> Connection::create(int input_fd, int output_fd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::unexpected(util::os_error_text(std::error_code(errno, std::generic_category())));
    return std::shared_ptr<Connection>(new Connection(input_fd, output_fd, fds[0], fds[1]));
}

Connection::Connection(int input_fd, int output_fd, int wake_read, int wake_write)
    : m_input_fd(input_fd)
    , m_output_fd(output_fd)
    , m_wake_read(wake_read)
    , m_wake_write(wake_write)
{
}

Connection::~Connection()
{
    ::close(m_wake_read);
    ::close(m_wake_write);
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
    char byte = 1;
    (void)!::write(m_wake_write, &byte, 1);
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
    std::string line(text);
    line += '\n';
    std::lock_guard write_lock(m_write_mutex);
    if (is_closed())
        return false;
    size_t written = 0;
    while (written < line.size()) {
        ssize_t got = ::write(m_output_fd, line.data() + written, line.size() - written);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            close();
            return false;
        }
        written += static_cast<size_t>(got);
    }
    return true;
}

bool Connection::notify(std::string_view method, const json& params)
{
    return write_line(notification_text(method, params));
}

bool Connection::request(std::string_view method, const json& params, std::function<void(Answer)> on_answer)
{
    return send_request(method, params, std::move(on_answer)).has_value();
}

std::optional<RequestId> Connection::send_request(std::string_view method, const json& params,
    std::function<void(Answer)> on_answer)
{
    RequestId id;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return std::nullopt;
        id = m_next_id++;
        m_outgoing.emplace(id_key(id), std::move(on_answer));
    }
    if (write_line(request_text(id, method, params)))
        return id;
    std::function<void(Answer)> dropped;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_outgoing.find(id_key(id));
        if (found != m_outgoing.end()) {
            dropped = std::move(found->second);
            m_outgoing.erase(found);
        }
    }
    return std::nullopt;
}

void Connection::fail_outgoing()
{
    std::map<std::string, std::function<void(Answer)>> outgoing;
    {
        std::lock_guard lock(m_mutex);
        outgoing = std::move(m_outgoing);
        m_outgoing.clear();
    }
    for (auto& [key, on_answer] : outgoing)
        on_answer(std::unexpected(ErrorObject { INTERNAL_ERROR, std::string(CLOSED_BEFORE_ANSWER), std::nullopt }));
}

void Connection::dispatch(std::string_view line, const Handlers& handlers)
{
    auto message = parse_message(line);
    if (!message) {
        write_line(error_text(message.error().id, message.error().error));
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
        if (found == m_outgoing.end())
            return; // an answer to nothing we asked: nothing to do with it
        on_answer = std::move(found->second);
        m_outgoing.erase(found);
    }
    on_answer(std::move(response.outcome));
}

std::expected<void, std::string> Connection::run(const Handlers& handlers)
{
    std::string pending;
    bool skipping = false; // inside a line that grew past the cap
    std::vector<char> chunk(READ_CHUNK_BYTES);
    std::expected<void, std::string> outcome;
    for (;;) {
        if (is_closed())
            break;
        pollfd fds[2] = { { m_input_fd, POLLIN, 0 }, { m_wake_read, POLLIN, 0 } };
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            outcome = std::unexpected(util::os_error_text(std::error_code(errno, std::generic_category())));
            break;
        }
        if (fds[1].revents != 0)
            break;
        ssize_t got = ::read(m_input_fd, chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0) {
            outcome = std::unexpected(util::os_error_text(std::error_code(errno, std::generic_category())));
            break;
        }
        if (got == 0)
            break;
        std::string_view data(chunk.data(), static_cast<size_t>(got));
        while (!data.empty()) {
            size_t end = data.find('\n');
            std::string_view piece = data.substr(0, end);
            if (!skipping)
                pending.append(piece);
            if (pending.size() > MAX_LINE_BYTES) {
                pending.clear();
                if (!skipping)
                    write_line(error_text(std::nullopt, { PARSE_ERROR, "Parse error: the message is too long", std::nullopt }));
                skipping = true;
            }
            if (end == std::string_view::npos)
                break;
            data.remove_prefix(end + 1);
            if (skipping) {
                skipping = false;
                continue;
            }
            std::string line = std::exchange(pending, {});
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find_first_not_of(" \t") != std::string::npos)
                dispatch(line, handlers);
            if (is_closed())
                break;
        }
    }
    fail_outgoing();
    return outcome;
}

}
