#include "mcp/client.h"

#include "util/version.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <utility>

namespace quoll::mcp {

using nlohmann::json;

// Versions older than ours that we still speak, should a server answer with one.
static constexpr std::array KNOWN_VERSIONS { PROTOCOL_VERSION, std::string_view("2025-11-25"),
    std::string_view("2025-06-18"), std::string_view("2025-03-26"), std::string_view("2024-11-05") };

std::string describe(const mcp_protocol::ErrorObject& error)
{
    std::string text = "Mcp error: " + std::to_string(error.code) + ": " + error.message;
    if (error.data)
        text += "(" + error.data->dump() + ")";
    return text;
}

static Outcome outcome_of(mcp_protocol::Answer answer)
{
    if (answer)
        return std::move(*answer);
    const auto& error = answer.error();
    if (error.code == mcp_protocol::INTERNAL_ERROR && error.message == mcp_protocol::CLOSED_BEFORE_ANSWER
        && !error.data)
        return std::unexpected(std::string("Transport closed"));
    if (error.code == mcp_protocol::INTERNAL_ERROR && error.data == json(SEND_FAILURE_MARK))
        return std::unexpected("Transport send error: " + error.message);
    return std::unexpected(describe(error));
}

Client::Client(std::shared_ptr<mcp_protocol::Connection> connection, std::optional<ChildProcess> child,
    std::unique_ptr<StreamableHttp> http, std::shared_ptr<EventSink> sink)
    : m_connection(std::move(connection))
    , m_child(std::move(child))
    , m_http(std::move(http))
    , m_sink(std::move(sink))
{
}

Client::~Client()
{
    shutdown();
}

std::expected<std::shared_ptr<Client>, std::string> Client::over_child(ChildProcess child,
    std::shared_ptr<EventSink> sink)
{
    auto connection = mcp_protocol::Connection::create(child.from_child(), child.to_child());
    if (!connection)
        return std::unexpected(connection.error());
    auto client = std::shared_ptr<Client>(
        new Client(std::move(*connection), std::move(child), nullptr, std::move(sink)));
    client->start_reading();
    return client;
}

std::expected<std::shared_ptr<Client>, std::string> Client::over_http(HttpEndpoint endpoint,
    std::shared_ptr<EventSink> sink)
{
    auto http = StreamableHttp::start(std::move(endpoint));
    if (!http)
        return std::unexpected(http.error());
    auto connection = mcp_protocol::Connection::create((*http)->fd(), (*http)->fd());
    if (!connection)
        return std::unexpected(connection.error());
    auto client = std::shared_ptr<Client>(
        new Client(std::move(*connection), std::nullopt, std::move(*http), std::move(sink)));
    client->start_reading();
    return client;
}

void Client::start_reading()
{
    // The thread holds the connection and the sink, never the client, so a
    // dropped client can still end it.
    m_reader = std::thread([connection = m_connection, sink = m_sink] {
        mcp_protocol::Handlers handlers;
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
        (void)connection->run(handlers);
    });
}

std::optional<mcp_protocol::RequestId> Client::send(std::string_view method, json params,
    std::function<void(Outcome)> done)
{
    if (!params.is_object())
        params = json::object();
    {
        std::lock_guard lock(m_token_mutex);
        params["_meta"]["progressToken"] = m_next_token++;
    }
    // Runs once: a failed write and the connection's end may both report.
    struct Once {
        std::function<void(Outcome)> done;
        std::atomic<bool> ran = false;
        void operator()(Outcome outcome)
        {
            if (!ran.exchange(true))
                done(std::move(outcome));
        }
    };
    auto shared_done = std::make_shared<Once>(std::move(done));
    auto id = m_connection->send_request(method, params,
        [shared_done](mcp_protocol::Answer answer) { (*shared_done)(outcome_of(std::move(answer))); });
    if (!id) {
        (*shared_done)(std::unexpected(m_connection->is_closed()
                ? std::string("Transport closed")
                : std::string("Transport send error: the message could not be written")));
    }
    return id;
}

Outcome Client::call(std::string_view method, json params, std::optional<std::chrono::milliseconds> limit)
{
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    send(method, std::move(params), [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
    if (limit && future.wait_for(*limit) != std::future_status::ready)
        return std::unexpected("request timeout after " + std::to_string(limit->count() / 1000) + "s");
    return future.get();
}

void Client::cancelled(const mcp_protocol::RequestId& id, std::string_view reason)
{
    (void)m_connection->notify("notifications/cancelled", json { { "requestId", id }, { "reason", reason } });
}

std::expected<void, std::string> Client::handshake()
{
    auto deadline = std::chrono::steady_clock::now() + HANDSHAKE_LIMIT;
    json params {
        { "protocolVersion", PROTOCOL_VERSION },
        { "capabilities", json::object() },
        { "clientInfo", { { "name", "Quoll" }, { "version", CORE_VERSION } } },
    };
    auto answer = call("initialize", std::move(params), std::chrono::duration_cast<std::chrono::milliseconds>(HANDSHAKE_LIMIT));
    if (!answer) {
        if (answer.error() == "Transport closed")
            return std::unexpected(std::string("connection closed: initialize response"));
        if (answer.error().starts_with("Mcp error: "))
            return std::unexpected("JSON-RPC error: " + answer.error().substr(11));
        if (constexpr std::string_view SEND = "Transport send error: "; answer.error().starts_with(SEND))
            return std::unexpected("Send message error " + answer.error().substr(SEND.size()) + ", when send initialize request");
        return std::unexpected(answer.error());
    }
    if (!answer->is_object() || !answer->contains("protocolVersion") || !(*answer)["protocolVersion"].is_string())
        return std::unexpected("expect initialized result, but received: " + answer->dump());
    auto version = (*answer)["protocolVersion"].get<std::string>();
    if (std::find(KNOWN_VERSIONS.begin(), KNOWN_VERSIONS.end(), version) == KNOWN_VERSIONS.end())
        return std::unexpected("no compatible protocol version (client: " + std::string(PROTOCOL_VERSION)
            + ", server: " + version + ")");
    m_server = std::move(*answer);
    constexpr std::string_view NOTICE_FAILED = ", when send initialized notification";
    if (!m_connection->notify("notifications/initialized", json::object()))
        return std::unexpected("Send message error the connection is closed" + std::string(NOTICE_FAILED));
    // Over HTTP the notification is a POST of its own, which the server may
    // refuse; the session is only complete once it has taken it.
    if (m_http) {
        auto accepted = m_http->await_initialized(deadline);
        if (!accepted)
            return std::unexpected("request timeout after " + std::to_string(HANDSHAKE_LIMIT.count()) + "s");
        if (!*accepted)
            return std::unexpected("Send message error " + accepted->error() + std::string(NOTICE_FAILED));
    }
    return {};
}

void Client::shutdown()
{
    {
        std::lock_guard lock(m_shutdown_mutex);
        if (m_shut_down)
            return;
        m_shut_down = true;
    }
    m_connection->close();
    if (m_reader.joinable()) {
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();
        else
            m_reader.join();
    }
    if (m_child)
        m_child->stop();
    if (m_http)
        m_http->stop();
}

}
