/*
 * Speaks MCP as a client over one connection, which runs either on a child process's pipes or on
 * HTTP. The factories build the client and start a reader thread that runs the connection with its
 * handlers; requests then go out through send, which reports to a callback, or call, which blocks.
 * The handshake has to be the first request, because its state presumes the first id. Client and
 * reader share the connection, the sink and that state by shared pointer, and shutdown closes the
 * connection before it joins the reader and stops the child.
 */
#include "mcp/client.h"

#include "util/version.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <future>
#include <utility>

namespace quoll::mcp {

using nlohmann::json;

// Versions older than ours that we still speak, should a server answer with one.
static constexpr std::array KNOWN_VERSIONS { PROTOCOL_VERSION, std::string_view("2025-11-25"),
    std::string_view("2025-06-18"), std::string_view("2025-03-26"), std::string_view("2024-11-05") };

// Code -32601 with the message "Method not found" and the data {"a":1} gives: Mcp error: -32601:
// Method not found({"a":1}).
std::string describe(const mcp_protocol::ErrorObject& error)
{
    std::string text = "Mcp error: " + std::to_string(error.code) + ": " + error.message;
    if (error.data)
        text += "(" + error.data->dump() + ")";
    return text;
}

std::string describe(const mcp_protocol::RequestFailure& failure)
{
    using Kind = mcp_protocol::RequestFailure::Kind;
    // Each kind has to return from its case: one that matches none would reach std::unreachable,
    // which is undefined behaviour.
    switch (failure.kind) {
    case Kind::PeerError:
        return describe(failure.error);
    case Kind::SendFailed:
        return "Transport send error: " + failure.detail;
    case Kind::Closed:
        return "Transport closed";
    case Kind::TooLarge:
        return "Transport error: the server's answer is larger than "
            + std::to_string(mcp_protocol::MAX_LINE_BYTES / (1024 * 1024)) + " MiB";
    }
    std::unreachable();
}

static Outcome outcome_of(mcp_protocol::Answer answer)
{
    if (answer)
        return std::move(*answer);
    return std::unexpected(describe(answer.error()));
}

// The initialize request's outcome, or what the server sent in its place.
// Only notifications and the server's own requests (a ping) may come before
// the answer: anything else ends the handshake at once.
struct Client::Handshake {
    std::mutex mutex;
    std::condition_variable settled;
    // True until the first settle; whatever comes later, answer or stray, is ignored.
    bool waiting = true;
    // The initialize request is the connection's first: its id is known
    // before it goes, so a stray that beats the answer is told apart.
    mcp_protocol::RequestId id = 1;
    std::optional<mcp_protocol::Answer> answer;
    std::optional<std::string> failure;

    // Callers fill exactly one of the two arguments, so a waiter that finds no failure may take
    // the answer unchecked.
    void settle(std::optional<mcp_protocol::Answer> got, std::optional<std::string> refused)
    {
        {
            std::lock_guard lock(mutex);
            if (!waiting)
                return;
            waiting = false;
            answer = std::move(got);
            failure = std::move(refused);
        }
        settled.notify_all();
    }

    // The client library's words for what came instead of the answer.
    void stray(const mcp_protocol::Stray& stray)
    {
        // The id is copied in a scope of its own because settle locks the same mutex, which is not
        // recursive.
        std::string expected;
        {
            std::lock_guard lock(mutex);
            if (!waiting)
                return;
            expected = id.dump();
        }
        // A message that is no response is quoted as it came. A response is told by its id and by
        // whether it succeeded: with 1 expected and a result for 7, the text ends in "expected 1,
        // got 7".
        if (!stray.response)
            return settle(std::nullopt, "expect initialized response, but received: " + std::string(stray.text));
        std::string got = stray.response->id.dump();
        if (stray.response->outcome)
            return settle(std::nullopt, "conflict initialized response id: expected " + expected + ", got " + got);
        settle(std::nullopt, "uncorrelated error response: expected id " + expected + ", error response carried " + got);
    }
};

Client::Client(std::shared_ptr<mcp_protocol::Connection> connection, std::optional<ChildProcess> child,
    StreamableHttp* http, std::shared_ptr<EventSink> sink)
    : m_connection(std::move(connection))
    , m_child(std::move(child))
    , m_http(http)
    , m_sink(std::move(sink))
    , m_handshake(std::make_shared<Handshake>())
{
}

Client::~Client()
{
    shutdown();
}

std::expected<std::shared_ptr<Client>, std::string> Client::over_child(ChildProcess child,
    std::shared_ptr<EventSink> sink)
{
    // Both descriptors are read before the child moves into the client, since a moved-from
    // ChildProcess reports -1. If this fails, the child is still ours, and its destructor stops it
    // on return.
    auto connection = mcp_protocol::Connection::over_descriptors(child.from_child(), child.to_child());
    if (!connection)
        return std::unexpected(connection.error().message());
    auto client = std::shared_ptr<Client>(
        new Client(std::move(*connection), std::move(child), nullptr, std::move(sink)));
    client->start_reading();
    return client;
}

std::expected<std::shared_ptr<Client>, std::string> Client::over_http(HttpEndpoint endpoint,
    std::shared_ptr<EventSink> sink)
{
    auto http = StreamableHttp::create(std::move(endpoint));
    if (!http)
        return std::unexpected(http.error());
    // Taken before the transport's ownership passes to the connection; the handshake later waits
    // through this pointer. It is null for a child process.
    StreamableHttp* transport = http->get();
    auto connection = mcp_protocol::Connection::create(std::move(*http));
    auto client = std::shared_ptr<Client>(new Client(std::move(connection), std::nullopt, transport, std::move(sink)));
    client->start_reading();
    return client;
}

void Client::start_reading()
{
    // The thread holds the connection and the sink, never the client, so a
    // dropped client can still end it.
    m_reader = std::thread([connection = m_connection, sink = m_sink, handshake = m_handshake] {
        mcp_protocol::Handlers handlers;
        // A ping gets an empty result. Other requests are refused, in keeping with the empty
        // capabilities that the handshake declares.
        handlers.on_request = [](mcp_protocol::Request request, mcp_protocol::Responder responder) {
            if (request.method == "ping")
                responder.result(json::object());
            else
                responder.error({ mcp_protocol::METHOD_NOT_FOUND, "Method not found", std::nullopt });
        };
        handlers.on_notification = [sink](mcp_protocol::Notification notification) {
            if (notification.method == "notifications/progress")
                emit_to_current(*sink, McpEventKind::Progress, progress_data(mcp_protocol::params_json(notification.params)));
            else if (notification.method == "notifications/message")
                emit_to_current(*sink, McpEventKind::Log, log_data(mcp_protocol::params_json(notification.params)));
        };
        handlers.on_stray = [handshake](const mcp_protocol::Stray& stray) { handshake->stray(stray); };
        (void)connection->run(handlers);
    });
}

// The callback also hears of a request that could not be sent: it then runs on the caller's
// thread, before this returns an empty id.
std::optional<mcp_protocol::RequestId> Client::send(std::string_view method, json params,
    std::function<void(Outcome)> done)
{
    if (!params.is_object())
        params = json::object();
    {
        // The lock gives concurrent requests different tokens. Other entries of a caller's _meta
        // stay; a progressToken of its own is overwritten.
        std::lock_guard lock(m_token_mutex);
        params["_meta"]["progressToken"] = m_next_token++;
    }
    // Shared because two places need it: the answer's callback, and the failure path below once
    // that callback has been handed over.
    auto shared_done = std::make_shared<std::function<void(Outcome)>>(std::move(done));
    auto id = m_connection->send_request(method, params,
        [shared_done](mcp_protocol::Answer answer) { (*shared_done)(outcome_of(std::move(answer))); });
    if (!id) {
        (*shared_done)(std::unexpected(describe(id.error())));
        return std::nullopt;
    }
    return *id;
}

// Empty means only that the limit ran out; a request that could not be sent comes back as a failed
// answer. Without a limit it waits until the answer's callback runs.
std::optional<mcp_protocol::Answer> Client::await_answer(std::string_view method, json params,
    std::optional<std::chrono::milliseconds> limit)
{
    if (!params.is_object())
        params = json::object();
    {
        std::lock_guard lock(m_token_mutex);
        params["_meta"]["progressToken"] = m_next_token++;
    }
    // The callback holds the promise too, so an answer that comes after the wait was given up
    // still has somewhere to go.
    auto promise = std::make_shared<std::promise<mcp_protocol::Answer>>();
    auto future = promise->get_future();
    auto id = m_connection->send_request(method, params,
        [promise](mcp_protocol::Answer answer) { promise->set_value(std::move(answer)); });
    if (!id)
        return mcp_protocol::Answer(std::unexpected(std::move(id.error())));
    if (limit && future.wait_for(*limit) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

static std::string timeout_text(std::chrono::milliseconds limit)
{
    // Whole seconds, rounded down: 30000 ms reads "30s", 1500 ms reads "1s".
    return "request timeout after " + std::to_string(limit.count() / 1000) + "s";
}

Outcome Client::call(std::string_view method, json params, std::optional<std::chrono::milliseconds> limit)
{
    auto answer = await_answer(method, std::move(params), limit);
    // The limit can be dereferenced here: an empty answer comes only from a wait that had one.
    if (!answer)
        return std::unexpected(timeout_text(*limit));
    return outcome_of(std::move(*answer));
}

void Client::cancelled(const mcp_protocol::RequestId& id, std::string_view reason)
{
    (void)m_connection->notify("notifications/cancelled", json { { "requestId", id }, { "reason", reason } });
}

// The handshake's failure texts, as the client library words them.
static std::string handshake_failure(const mcp_protocol::RequestFailure& failure)
{
    using Kind = mcp_protocol::RequestFailure::Kind;
    switch (failure.kind) {
    case Kind::PeerError:
        // Swaps the prefix that describe puts on, so "Mcp error: -32600: text" becomes "JSON-RPC
        // error: -32600: text". The literal has to stay equal to that prefix, since only its
        // length is cut.
        return "JSON-RPC error: " + describe(failure.error).substr(std::string_view("Mcp error: ").size());
    case Kind::SendFailed:
        return "Send message error " + failure.detail + ", when send initialize request";
    case Kind::Closed:
        return "connection closed: initialize response";
    case Kind::TooLarge:
        return describe(failure);
    }
    std::unreachable();
}

std::expected<void, std::string> Client::handshake()
{
    // One deadline for the whole handshake: time spent on the initialize answer is no longer there
    // for the wait on the HTTP notification.
    auto deadline = std::chrono::steady_clock::now() + HANDSHAKE_LIMIT;
    json params {
        { "protocolVersion", PROTOCOL_VERSION },
        { "capabilities", json::object() },
        { "clientInfo", { { "name", "Quoll" }, { "version", CORE_VERSION } } },
    };
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(HANDSHAKE_LIMIT);
    // The callback shares the state, so an answer after a timeout settles an object that still
    // exists.
    auto watch = m_handshake;
    auto sent = m_connection->send_request("initialize", params,
        [watch](mcp_protocol::Answer answer) { watch->settle(std::move(answer), std::nullopt); });
    if (!sent)
        return std::unexpected(handshake_failure(sent.error()));
    std::unique_lock lock(watch->mutex);
    watch->id = *sent;
    // The answer may have arrived before the lock was taken; the predicate sees that, so its
    // missed wake-up does no harm.
    if (!watch->settled.wait_until(lock, deadline, [&] { return !watch->waiting; }))
        return std::unexpected(timeout_text(limit));
    if (watch->failure)
        return std::unexpected(*watch->failure);
    mcp_protocol::Answer answer = std::move(*watch->answer);
    lock.unlock();
    if (!answer)
        return std::unexpected(handshake_failure(answer.error()));
    json& result = *answer;
    // The type is checked before get, which would throw on a version that is not a string.
    if (!result.is_object() || !result.contains("protocolVersion") || !result["protocolVersion"].is_string())
        return std::unexpected("expect initialized result, but received: " + result.dump());
    auto version = result["protocolVersion"].get<std::string>();
    // The server may pick another version than ours: "2024-11-05" is accepted, one outside the
    // list ends the handshake.
    if (std::find(KNOWN_VERSIONS.begin(), KNOWN_VERSIONS.end(), version) == KNOWN_VERSIONS.end())
        return std::unexpected("no compatible protocol version (client: " + std::string(PROTOCOL_VERSION)
            + ", server: " + version + ")");
    m_server = std::move(result);
    constexpr std::string_view NOTICE_FAILED = ", when send initialized notification";
    if (!m_connection->notify("notifications/initialized", json::object()))
        return std::unexpected("Send message error the connection is closed" + std::string(NOTICE_FAILED));
    // Over HTTP the notification is a POST of its own, which the server may
    // refuse; the session is only complete once it has taken it.
    if (m_http) {
        // Two layers of result: an empty one means the deadline passed, an error inside it means
        // that the notification failed.
        auto accepted = m_http->await_initialized(deadline);
        if (!accepted)
            return std::unexpected(timeout_text(limit));
        if (!*accepted)
            return std::unexpected("Send message error " + accepted->error() + std::string(NOTICE_FAILED));
    }
    return {};
}

void Client::interrupt()
{
    // Only closes the connection; joining the reader and stopping the child are left to shutdown.
    m_connection->close();
}

void Client::shutdown()
{
    {
        // Only the flag is guarded. With the lock held through the join, a shutdown called on the
        // reader thread would block the very thread being joined.
        std::lock_guard lock(m_shutdown_mutex);
        if (m_shut_down)
            return;
        m_shut_down = true;
    }
    // Closed before the join, so that the reader's run can come to an end.
    m_connection->close();
    if (m_reader.joinable()) {
        // The last reference may be dropped on the reader thread itself, and a thread cannot join
        // itself. Detached, it goes on with its own references to the connection, sink and
        // handshake.
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();
        else
            m_reader.join();
    }
    // Comes last because stop closes the descriptors that the connection was built on.
    if (m_child)
        m_child->stop();
}

}
