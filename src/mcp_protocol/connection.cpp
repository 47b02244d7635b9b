/*
 * Pairs JSON-RPC requests with their answers in both directions over one Transport. `run` hands
 * each incoming text to `dispatch`, which gives requests to the handler with a Responder and
 * answers to the callback `send_request` stored. Two maps guarded by m_mutex hold what is pending:
 * m_incoming has a stop source per peer request, m_outgoing a callback per request of ours.
 * Whoever removes an entry settles that request, so an answer, a cancellation and a close cannot
 * both settle it. `close` stops the incoming side; callbacks still waiting are failed once the
 * transport's `run` returns.
 */
#include "mcp_protocol/connection.h"

#include "mcp_protocol/line_transport.h"

#include <regex>
#include <utility>

namespace quoll::mcp_protocol {

using nlohmann::json;

// The id's JSON text keeps the quotes of a string, so the number 1 (key `1`) and the string "1"
// (key `"1"`) stay separate requests.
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

// A handler that drops its Responder unanswered still gives the peer an internal error. After an
// answer m_connection is null and nothing more is sent.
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
    // Taking the connection out makes the first answer the only one: a later `result` or `error`
    // finds null and sends nothing.
    auto connection = std::exchange(m_connection, nullptr);
    if (connection)
        connection->finish_incoming(m_id, text);
}

// `dispatch` calls shared_from_this, which needs the object to be owned by a shared_ptr from the
// start.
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

// Only the first call does anything. Outgoing callbacks are not called from here: they get Closed
// from `fail_outgoing` when the transport's `run` ends.
void Connection::close()
{
    std::map<std::string, std::stop_source> incoming;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        // Emptying the map under the lock means that an answer arriving from now on finds no entry
        // in `finish_incoming` and is dropped.
        incoming = std::move(m_incoming);
        m_incoming.clear();
    }
    // request_stop runs registered stop callbacks on this thread, and one of them may come back
    // into the connection; hence the stops come after the lock is released.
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

// An id that is unknown or already answered is ignored. Otherwise the entry goes first and the
// stop follows, so whatever the handler answers in reaction is no longer sent.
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
    // Closing also ends the wait, as handlers still running then can no longer answer. `close`,
    // `cancel_incoming` and `finish_incoming` each notify after they take entries out.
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

// One failed write closes the whole connection, so later calls return false without trying the
// transport.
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

// An error returned here means that `on_answer` will not be called; a returned id means that the
// outcome comes, or already came, through `on_answer`.
std::expected<RequestId, RequestFailure> Connection::send_request(std::string_view method, const json& params,
    std::function<void(Answer)> on_answer)
{
    RequestId id;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_reading_over)
            return std::unexpected(RequestFailure { .kind = RequestFailure::Kind::Closed });
        id = m_next_id++;
        // Registered before the write, because the answer may be read on another thread before
        // `write` has returned.
        m_outgoing.emplace(id_key(id), std::move(on_answer));
    }
    auto written = m_transport->write(request_text(id, method, params));
    if (written)
        return id;
    // Declared outside the locked block so that the callback, with whatever it captured, is
    // destroyed after the mutex is released.
    std::function<void(Answer)> dropped;
    bool was_closed = false;
    {
        std::lock_guard lock(m_mutex);
        // Must be read before the `close` below, which sets m_closed itself: it tells a write that
        // failed because the connection had ended (Closed) from one that broke it (SendFailed).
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

// Ends one request of ours without an answer from the peer. An id no longer waiting is ignored,
// and the callback runs outside the lock, so it may send another request.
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
        // Set under the same lock that empties the map: a concurrent `send_request` either
        // registered earlier and is failed below, or sees the flag and is refused. No callback is
        // left waiting with nobody reading. Incoming requests can still be answered, as m_closed
        // is untouched.
        m_reading_over = true;
        outgoing = std::move(m_outgoing);
        m_outgoing.clear();
    }
    for (auto& [key, on_answer] : outgoing)
        on_answer(std::unexpected(RequestFailure { .kind = RequestFailure::Kind::Closed }));
}

// The value of an "id" member that starts `rest` (after its colon): an
// integer or a string without escapes; nothing for anything else.
static std::optional<RequestId> read_id_value(std::string_view rest)
{
    size_t start = rest.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(start);
    // For ` 42,"result"` the blanks are dropped and `end` is 2, giving `42`. A string runs to its
    // next quote; with no such quote, npos + 1 wraps to 0, which the test below turns into
    // nothing. A string cut at an escaped quote fails to parse and gives nothing too.
    size_t end = rest.front() == '"' ? rest.find('"', 1) + 1 : std::min(rest.find_first_of(",} \t\r\n"), rest.size());
    if (end == 0)
        return std::nullopt;
    json id = json::parse(rest.substr(0, end), nullptr, false);
    if (id.is_number_integer() || id.is_string())
        return id;
    return std::nullopt;
}

namespace {

// What can be told of a message too large to read, from its two ends.
struct OversizedMessage {
    std::optional<RequestId> id;
    bool has_method = false; // the peer's request or notification, no answer
};

}

// The members at the top level of the message's first bytes: their depth
// is known from the start of the text.
static void read_head(std::string_view head, OversizedMessage& found)
{
    // Brackets count only outside strings, since each string is skipped whole. In
    // `{"result":{"id":9},"id":7` the 9 sits at depth 2 and is passed over, the 7 at depth 1 is
    // taken.
    int depth = 0;
    for (size_t at = 0; at < head.size(); ++at) {
        char c = head[at];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            size_t end = at + 1;
            // A backslash takes the next character with it, so `\"` does not end the string. `end`
            // can then pass the size, which like a string cut off by the end of the head stops the
            // scan.
            while (end < head.size() && head[end] != '"')
                end += head[end] == '\\' ? 2 : 1;
            if (end >= head.size())
                return;
            std::string_view name = head.substr(at + 1, end - at - 1);
            size_t colon = head.find_first_not_of(" \t\r\n", end + 1);
            // At depth 1 a string followed by a colon is a member's name; a string value such as
            // "method" in `"id":"method"` is not.
            bool is_member = depth == 1 && colon != std::string_view::npos && head[colon] == ':';
            if (is_member && name == "method")
                found.has_method = true;
            if (is_member && name == "id" && !found.id)
                found.id = read_id_value(head.substr(colon + 1));
            at = end;
        }
    }
}

// An "id" member that closes the message: its closing brace is the last
// byte, so it is the top-level object's (servers that write the id last
// put it there).
static std::optional<RequestId> read_tail(std::string_view tail)
{
    static const std::regex CLOSING_ID(R"re("id"\s*:\s*(-?[0-9]+|"[^"\\]*")\s*\}\s*$)re");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(tail.begin(), tail.end(), match, CLOSING_ID))
        return std::nullopt;
    return read_id_value(std::string_view(&*match[1].first, static_cast<size_t>(match[1].length())));
}

// A message too large to read is answered with a parse error, as any
// unreadable one. When it is the answer to one of our requests, that
// request ends with TooLarge instead of waiting for ever; when its id
// cannot be read, every request still waiting could be its owner, and
// none of them may wait for ever either.
void Connection::skip_oversized(std::string_view head, std::string_view tail)
{
    write_line(error_text(std::nullopt, { PARSE_ERROR, "Parse error: the message is too long", std::nullopt }));
    OversizedMessage found;
    read_head(head, found);
    if (!found.id)
        found.id = read_tail(tail);
    // The id of the peer's own request belongs to the peer's numbering and may equal one of ours,
    // so no waiting request is failed for it.
    if (found.has_method)
        return;
    RequestFailure too_large { .kind = RequestFailure::Kind::TooLarge };
    if (found.id) {
        fail_request(*found.id, too_large);
        return;
    }
    std::map<std::string, std::function<void(Answer)>> outgoing;
    {
        std::lock_guard lock(m_mutex);
        // Unlike `fail_outgoing` this leaves m_reading_over alone: the connection goes on and new
        // requests can be sent.
        outgoing = std::exchange(m_outgoing, {});
    }
    for (auto& [key, on_answer] : outgoing)
        on_answer(std::unexpected(too_large));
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
        // Copies of a stop_source share one state: the copy kept in m_incoming lets
        // `cancel_incoming` and `close` signal the one given to the Responder.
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
        // Copied before the request is moved from, as the order in which the call's arguments are
        // evaluated is not fixed.
        RequestId id = request->id;
        // `on_request` is called without the test for presence that the other handlers get, so it
        // must be set.
        handlers.on_request(std::move(*request), Responder(shared_from_this(), std::move(id), std::move(stop)));
        return;
    }
    if (auto* notification = std::get_if<Notification>(&*message)) {
        if (handlers.on_notification)
            handlers.on_notification(std::move(*notification));
        return;
    }
    auto& response = std::get<Response>(*message);
    // Stays empty when no request waits under this id, for instance after a first answer or
    // `fail_request` took the entry; the response is then reported as stray.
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

// Blocks until the transport ends. The delivery's lambdas hold references to `handlers` and this
// connection, so both must outlive the call.
TransportEnd Connection::run(const Handlers& handlers)
{
    Delivery delivery {
        .message = [&](std::string_view text) {
            // Messages the transport still delivers after `close` are dropped unread.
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
