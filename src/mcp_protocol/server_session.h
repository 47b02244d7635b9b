#pragma once

// The server's side of an MCP session over a connection: the initialize
// exchange with protocol-version negotiation, ping, the tool list, tool calls
// (each on a blocking thread of the runtime, so that a slow call never holds
// up the others or the reading of cancellations) and cancellation.
// Everything beyond tools is answered as the protocol's defaults say: a
// method the server does not offer is "Method not found".

#include "mcp_protocol/connection.h"
#include "mcp_protocol/message.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quoll::mcp_protocol {

// The protocol revisions this layer speaks, newest first; a client asking
// for another is offered the newest.
inline constexpr std::array<std::string_view, 4> SUPPORTED_PROTOCOL_VERSIONS {
    "2025-11-25",
    "2025-06-18",
    "2025-03-26",
    "2024-11-05",
};

// The version to answer a client's initialize with.
[[nodiscard]] std::string_view negotiate_protocol_version(std::string_view requested);

struct ServerInfo {
    std::string name;
    std::string version;
    std::optional<std::string> instructions;
};

struct ToolDescription {
    std::string name;
    std::string description;
    nlohmann::ordered_json input_schema;
};

struct ToolCall {
    std::string name;
    // The "arguments" member as sent, duplicate keys kept; none when absent.
    std::optional<codec::Node> arguments;
    std::stop_token stop; // requested when the client cancels the call or the session ends
};

// A successful tool result: one text content item.
[[nodiscard]] nlohmann::json text_result(std::string text, bool is_error = false);

class ServerHandler {
public:
    virtual ~ServerHandler() = default;
    [[nodiscard]] virtual ServerInfo info() const = 0;
    [[nodiscard]] virtual std::vector<ToolDescription> list_tools() const = 0;
    // Runs on a blocking thread; may block. The result is a CallToolResult
    // object, the error a JSON-RPC error.
    [[nodiscard]] virtual std::expected<nlohmann::json, ErrorObject> call_tool(const ToolCall& call,
        const std::optional<std::string>& client_name) = 0;
};

// What the end of the client's input does to the calls still running: a
// client behind a relay may still read their answers, while a client that
// closed a server's own standard input has gone.
enum class AtEndOfInput {
    AnswerCalls,
    CancelCalls,
};

class ServerSession {
public:
    // Serves on the descriptors and returns once the client's initialize
    // request has been answered. Fails with the reason when the input ends or
    // fails first. Requests before initialize, other than ping, are refused.
    [[nodiscard]] static std::expected<std::shared_ptr<ServerSession>, ProtocolError> start(int input_fd, int output_fd,
        std::shared_ptr<ServerHandler> handler, AtEndOfInput at_end = AtEndOfInput::AnswerCalls);
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // The end of the session when it comes within `timeout`: success when the
    // client closed its input (after the calls in flight were answered or
    // cancelled, as `AtEndOfInput` says), else
    // the reading failure. None while the session still runs.
    [[nodiscard]] std::optional<std::expected<void, ProtocolError>> wait_for(std::chrono::milliseconds timeout);
    // Ends the session at once: calls in flight are cancelled and unanswered.
    void cancel();
    // The client's name from its initialize request; none when it sent none.
    [[nodiscard]] std::optional<std::string> client_name() const;
    // The version in the client's initialize request; none when missing or empty.
    [[nodiscard]] std::optional<std::string> client_version() const;

private:
    ServerSession(std::shared_ptr<Connection> connection, std::shared_ptr<ServerHandler> handler, AtEndOfInput at_end);
    void on_request(Request request, Responder responder);
    void on_notification(const Notification& notification);
    void answer_initialize(const Request& request, Responder& responder);
    void answer_tool_call(Request request, Responder responder);

    std::shared_ptr<Connection> m_connection;
    std::shared_ptr<ServerHandler> m_handler;
    AtEndOfInput m_at_end;
    std::thread m_reader;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_initialized = false;
    std::optional<std::string> m_client_name;
    std::optional<std::string> m_client_version;
    std::optional<std::expected<void, ProtocolError>> m_end;
};

}
