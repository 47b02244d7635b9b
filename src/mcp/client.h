#pragma once

// The running client side of one MCP connection: the JSON-RPC connection to
// the server, the thread that reads the server's messages (handing progress
// and log notifications to the session's event sink) and, for a child-process
// server, the process. Requests are sent with a fresh progress token; their
// failures are described in the texts the front end shows.

#include "mcp/child_process.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_event.h"
#include "mcp/streamable_http.h"
#include "mcp_protocol/connection.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace quoll::mcp {

// The protocol version we offer, and the older ones we also speak.
inline constexpr std::string_view PROTOCOL_VERSION = "2026-07-28";
// A handshake that takes longer than this fails: a server that never answers
// must not hold the connect forever.
inline constexpr auto HANDSHAKE_LIMIT = std::chrono::seconds(60);

// The answer to a request, or the failure's text ("Mcp error: …",
// "Transport closed", …).
using Outcome = std::expected<nlohmann::json, std::string>;

class Client : public std::enable_shared_from_this<Client> {
public:
    // Starts reading from the child's output; the handshake is separate.
    [[nodiscard]] static std::expected<std::shared_ptr<Client>, std::string> over_child(ChildProcess child,
        std::shared_ptr<EventSink> sink);
    // Starts the streamable HTTP transport to `endpoint` and reads what it
    // brings; nothing is sent before the handshake.
    [[nodiscard]] static std::expected<std::shared_ptr<Client>, std::string> over_http(HttpEndpoint endpoint,
        std::shared_ptr<EventSink> sink);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The initialize request and the initialized notification; the error is
    // the text after "connection failed: ".
    [[nodiscard]] std::expected<void, std::string> handshake();
    // The server's initialize result (its info, capabilities, version).
    [[nodiscard]] const nlohmann::json& server() const { return m_server; }

    // Sends a request; `done` runs once with its outcome, on the reading
    // thread (or at once when it could not be sent). Gives the request's id.
    std::optional<mcp_protocol::RequestId> send(std::string_view method, nlohmann::json params,
        std::function<void(Outcome)> done);
    // Sends a request and waits for its outcome, at most `limit` when given.
    [[nodiscard]] Outcome call(std::string_view method, nlohmann::json params,
        std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // The same, with the outcome not yet put in words; nothing when `limit`
    // ran out first.
    [[nodiscard]] std::optional<mcp_protocol::Answer> await_answer(std::string_view method, nlohmann::json params,
        std::optional<std::chrono::milliseconds> limit);
    // Tells the server we no longer wait for the request `id`.
    void cancelled(const mcp_protocol::RequestId& id, std::string_view reason);

    // Ends the connection without waiting for anything: requests in flight
    // fail with "Transport closed". Any thread.
    void interrupt();

    // Ends the connection and waits for the reading thread (which ends an
    // HTTP session on its way out); a child is then ended and reaped away
    // from this thread. More than once is harmless; any thread.
    void shutdown();

private:
    Client(std::shared_ptr<mcp_protocol::Connection> connection, std::optional<ChildProcess> child,
        StreamableHttp* http, std::shared_ptr<EventSink> sink);
    void start_reading();

    std::shared_ptr<mcp_protocol::Connection> m_connection;
    std::optional<ChildProcess> m_child;
    StreamableHttp* m_http = nullptr; // the connection's transport, when it is HTTP
    std::shared_ptr<EventSink> m_sink;
    std::thread m_reader;
    std::mutex m_shutdown_mutex;
    bool m_shut_down = false;
    nlohmann::json m_server;
    std::mutex m_token_mutex;
    int64_t m_next_token = 0;

public:
    struct Handshake; // what the handshake waits for

private:
    std::shared_ptr<Handshake> m_handshake;
};

// "Mcp error: {code}: {message}" with the data in parentheses when given.
[[nodiscard]] std::string describe(const mcp_protocol::ErrorObject& error);
// The text a failed request is shown with ("Transport closed", …).
[[nodiscard]] std::string describe(const mcp_protocol::RequestFailure& failure);

}
