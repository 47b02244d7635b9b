/*
 * Runs the server side of one MCP session. A reader thread loops over the connection, answers
 * light requests itself and hands tool calls to the blocking runtime. `start` waits until that
 * thread has either accepted an `initialize` or ended, so a caller gets a session only after the
 * handshake. `m_mutex` guards the initialized flag, the client's name and version and the final
 * outcome, and `m_changed` announces the handshake and the end. The destructor closes the
 * connection and joins the reader, which reaches the session through a bare pointer.
 */
#include "mcp_protocol/server_session.h"

#include "util/runtime.h"

#include <exception>
#include <utility>

namespace quoll::mcp_protocol {

using nlohmann::json;

// An unknown version is answered with the first one in the table instead of an error, leaving the
// client to decide whether to go on.
std::string_view negotiate_protocol_version(std::string_view requested)
{
    for (auto version : SUPPORTED_PROTOCOL_VERSIONS)
        if (version == requested)
            return version;
    return SUPPORTED_PROTOCOL_VERSIONS.front();
}

json text_result(std::string text, bool is_error)
{
    // `json::array` is spelled out because nlohmann's brace lists otherwise guess between array
    // and object.
    json result { { "content", json::array({ json { { "type", "text" }, { "text", std::move(text) } } }) } };
    if (is_error)
        result["isError"] = true;
    return result;
}

// A member of another kind is treated like a missing one, so callers have one case to handle.
static const codec::Node* string_member(const std::optional<codec::Node>& params, std::string_view key)
{
    const codec::Node* found = params_member(params, key);
    return found && found->kind == codec::Node::Kind::String ? found : nullptr;
}

std::expected<std::shared_ptr<ServerSession>, ProtocolError> ServerSession::start(int input_fd, int output_fd,
    std::shared_ptr<ServerHandler> handler, AtEndOfInput at_end)
{
    auto connection = Connection::over_descriptors(input_fd, output_fd);
    if (!connection)
        return std::unexpected(connection.error());
    std::shared_ptr<ServerSession> session(new ServerSession(std::move(*connection), std::move(handler), at_end));
    // A bare pointer on purpose: a shared one held by the thread would keep the session alive, and
    // the destructor that stops the thread would not run. The join there keeps `self` valid.
    ServerSession* self = session.get();
    session->m_reader = std::thread([self] {
        Handlers handlers {
            [self](Request request, Responder responder) { self->on_request(std::move(request), std::move(responder)); },
            [self](Notification notification) { self->on_notification(notification); },
        };
        TransportEnd end = self->m_connection->run(handlers);
        std::expected<void, ProtocolError> outcome;
        // Only a failed read counts as an error; a client that left and a local close both end the
        // session normally.
        if (end.reason == TransportEnd::Reason::ReadFailed)
            outcome = std::unexpected(ProtocolError { ProtocolError::Code::ReadFailed, end.detail });
        // The client closed its input: the calls it already made get their
        // answers before the session counts as ended, or end unanswered.
        if (outcome && self->m_at_end == AtEndOfInput::CancelCalls)
            self->m_connection->close();
        else if (outcome)
            self->m_connection->wait_until_answered();
        // Stored last, so `wait_for` reports the end only after the calls were waited for or
        // cancelled.
        std::lock_guard lock(self->m_mutex);
        self->m_end = std::move(outcome);
        self->m_changed.notify_all();
    });

    std::unique_lock lock(session->m_mutex);
    session->m_changed.wait(lock, [&] { return session->m_initialized || session->m_end.has_value(); });
    // Tested before the end: a client that initialized and left at once still yields a session,
    // whose outcome `wait_for` then gives.
    if (session->m_initialized)
        return session;
    // `m_end` is an optional around an expected, so `*session->m_end` asks whether the reader
    // ended without an error. The reason is copied because the session is destroyed on return.
    ProtocolError reason = *session->m_end ? ProtocolError { ProtocolError::Code::EndedBeforeInitialize, {} }
                                           : session->m_end->error();
    lock.unlock();
    return std::unexpected(reason);
}

ServerSession::ServerSession(std::shared_ptr<Connection> connection, std::shared_ptr<ServerHandler> handler,
    AtEndOfInput at_end)
    : m_connection(std::move(connection))
    , m_handler(std::move(handler))
    , m_at_end(at_end)
{
}

ServerSession::~ServerSession()
{
    // Must precede the join: it ends the reading loop and any wait for answers, without which the
    // join could last as long as the client stays.
    m_connection->close();
    if (m_reader.joinable())
        m_reader.join();
}

// Empty means the time ran out and the session goes on; otherwise the inner value tells a normal
// end from a failure. It may be called repeatedly, as the outcome is copied out.
std::optional<std::expected<void, ProtocolError>> ServerSession::wait_for(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return m_end.has_value(); });
    return m_end;
}

// Returns without waiting for the reader; the end shows up through `wait_for`.
void ServerSession::cancel()
{
    m_connection->close();
}

std::optional<std::string> ServerSession::client_name() const
{
    std::lock_guard lock(m_mutex);
    return m_client_name;
}

std::optional<std::string> ServerSession::client_version() const
{
    std::lock_guard lock(m_mutex);
    return m_client_version;
}

void ServerSession::on_notification(const Notification& notification)
{
    // The client gives up on a request: stop its work and send no answer.
    if (notification.method == "notifications/cancelled") {
        if (const codec::Node* id = params_member(notification.params, "requestId")) {
            // Converted the same way as a request's id, so the number 7 does not cancel a request
            // sent with the string "7". A notification without a requestId is ignored.
            auto parsed = params_json(std::optional<codec::Node>(*id));
            m_connection->cancel_incoming(parsed);
        }
    }
    // "notifications/initialized" and every other notification need nothing.
}

void ServerSession::on_request(Request request, Responder responder)
{
    bool initialized = false;
    {
        // Released before any handling, because `answer_initialize` and `client_name` lock the
        // same non-recursive mutex.
        std::lock_guard lock(m_mutex);
        initialized = m_initialized;
    }
    // Ping and initialize come before the check for an initialized session, since both are allowed
    // without one.
    if (request.method == "ping") {
        responder.result(json::object());
        return;
    }
    if (request.method == "initialize") {
        answer_initialize(request, responder);
        return;
    }
    if (!initialized) {
        responder.error({ INVALID_REQUEST, "Invalid Request: the session is not initialized yet", std::nullopt });
        return;
    }
    if (request.method == "tools/list") {
        json tools = json::array();
        for (const auto& tool : m_handler->list_tools())
            tools.push_back(json { { "name", tool.name }, { "description", tool.description }, { "inputSchema", tool.input_schema } });
        responder.result(json { { "tools", std::move(tools) } });
        return;
    }
    if (request.method == "tools/call") {
        answer_tool_call(std::move(request), std::move(responder));
        return;
    }
    responder.error({ METHOD_NOT_FOUND, "Method not found", std::nullopt });
}

void ServerSession::answer_initialize(const Request& request, Responder& responder)
{
    const codec::Node* version = string_member(request.params, "protocolVersion");
    if (!version) {
        responder.error({ INVALID_PARAMS, "Invalid params: initialize needs a protocolVersion string", std::nullopt });
        return;
    }
    std::optional<std::string> client_name;
    std::optional<std::string> client_version;
    if (const codec::Node* client_info = params_member(request.params, "clientInfo")) {
        // Copied into an optional because `string_member` takes one; the pointers found lead into
        // this copy, so their texts are copied out before it ends.
        std::optional<codec::Node> info(*client_info);
        if (const codec::Node* name = string_member(info, "name"))
            client_name = name->text;
        // An empty version counts as not given, whereas an empty name is kept.
        if (const codec::Node* version = string_member(info, "version"); version && !version->text.empty())
            client_version = version->text;
    }
    {
        std::unique_lock lock(m_mutex);
        // Only the reader thread sets this flag, so it cannot change between this check and the
        // assignment below, although the lock is released meanwhile.
        if (m_initialized) {
            lock.unlock();
            responder.error({ INVALID_REQUEST, "Invalid Request: the session is already initialized", std::nullopt });
            return;
        }
    }
    ServerInfo info = m_handler->info();
    json result {
        { "protocolVersion", negotiate_protocol_version(version->text) },
        // Tools only, and their list never changes during a session.
        { "capabilities", json { { "tools", json::object() } } },
        { "serverInfo", json { { "name", info.name }, { "version", info.version } } },
    };
    if (info.instructions)
        result["instructions"] = *info.instructions;
    // Answered before the flag is set, so `start` cannot return before the reply was handed to the
    // connection. The lock is taken afterwards and not held during the write.
    responder.result(result);
    std::lock_guard lock(m_mutex);
    // Set under one lock with the name and version, so whoever sees the session initialized also
    // sees both.
    m_initialized = true;
    m_client_name = std::move(client_name);
    m_client_version = std::move(client_version);
    m_changed.notify_all();
}

void ServerSession::answer_tool_call(Request request, Responder responder)
{
    const codec::Node* name = string_member(request.params, "name");
    if (!name) {
        responder.error({ INVALID_PARAMS, "Invalid params: tools/call needs a tool name", std::nullopt });
        return;
    }
    // The stop token is taken before the responder moves into the task; through it the tool learns
    // that its call was cancelled.
    ToolCall call { name->text, std::nullopt, responder.stop_token() };
    if (const codec::Node* arguments = params_member(request.params, "arguments"))
        call.arguments = *arguments;
    // The task gets copies of the client name and the handler pointer and never touches the
    // session, so it may outlast it.
    std::optional<std::string> client = client_name();
    runtime::spawn_blocking([handler = m_handler, call = std::move(call), client = std::move(client),
                                responder = std::move(responder)]() mutable {
        try {
            // An error outcome becomes a JSON-RPC error; a tool that ran and failed can instead
            // return a result marked with "isError".
            auto outcome = handler->call_tool(call, client);
            if (outcome)
                responder.result(*outcome);
            else
                responder.error(outcome.error());
        } catch (const std::bad_alloc&) {
            responder.error({ INTERNAL_ERROR, "out of memory", std::nullopt });
        }
    });
}

}
