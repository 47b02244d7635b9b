#pragma once

// One JSON-RPC connection over a transport (the MCP stdio framing, or the
// streamable HTTP transport): the reading loop hands each request and
// notification to its handlers and each response to the request it
// answers, and any thread may write. Every message that arrives is read
// here, by `parse_message`, and nowhere else. Shared by the MCP server and
// client.

#include "mcp_protocol/message.h"
#include "mcp_protocol/transport.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

namespace quoll::mcp_protocol {

class Connection;

// The one answer owed to an incoming request. Move-only; answering twice or
// after the request was cancelled writes nothing. A responder dropped without
// an answer answers with an internal error, so the peer is never left waiting.
class Responder {
public:
    Responder(std::shared_ptr<Connection> connection, RequestId id, std::stop_source stop);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void result(const nlohmann::json& result);
    void error(const ErrorObject& error);
    // Requested once the peer cancelled the request or the connection closed.
    [[nodiscard]] std::stop_token stop_token() const { return m_stop.get_token(); }
    [[nodiscard]] const RequestId& id() const { return m_id; }

private:
    void answer(const std::string& text);

    std::shared_ptr<Connection> m_connection;
    RequestId m_id;
    std::stop_source m_stop;
};

// Something that arrived and belongs to nothing: an answer to no request of
// ours (`response` set), or a text that is no message (already answered with
// its error).
struct Stray {
    std::string_view text;
    const Response* response = nullptr;
};

struct Handlers {
    // Called on the reading thread: must hand long work elsewhere.
    std::function<void(Request, Responder)> on_request;
    std::function<void(Notification)> on_notification;
    std::function<void(const Stray&)> on_stray;
};

using Answer = std::expected<nlohmann::json, RequestFailure>;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    [[nodiscard]] static std::shared_ptr<Connection> create(std::unique_ptr<Transport> transport);
    // One message a line on a pair of descriptors, of which it takes no
    // ownership. Fails only when the wake-up pipe cannot be made.
    [[nodiscard]] static std::expected<std::shared_ptr<Connection>, ProtocolError> over_descriptors(int input_fd,
        int output_fd);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads and dispatches messages until the transport ends, and says why.
    // Call once. The connection is closed from then on: requests of ours
    // still waiting fail with Closed, later ones fail at once.
    TransportEnd run(const Handlers& handlers);

    // Stops the reading loop, cancels every incoming request in flight and
    // writes nothing more. Any thread; more than once is harmless.
    void close();
    [[nodiscard]] bool is_closed() const;

    // Cancels the incoming request with this id: its responder's stop token
    // is requested and its answer is never written. An unknown id is ignored.
    void cancel_incoming(const RequestId& id);
    // How many incoming requests have not been answered yet.
    [[nodiscard]] size_t incoming_in_flight() const;
    // Returns once no incoming request is in flight or the connection closed.
    void wait_until_answered() const;

    // Writes one message; false once the connection is closed or the
    // transport refused it (which closes the connection).
    bool write_line(std::string_view text);
    bool notify(std::string_view method, const nlohmann::json& params);
    // Sends a request with a fresh integer id and gives that id (to cancel
    // it by). `on_answer` then runs once, on the reading thread, with the
    // peer's answer or the reason none will come. When the request cannot
    // be sent the failure (Closed or SendFailed) is returned instead and
    // `on_answer` is dropped unrun.
    [[nodiscard]] std::expected<RequestId, RequestFailure> send_request(std::string_view method,
        const nlohmann::json& params, std::function<void(Answer)> on_answer);

private:
    friend class Responder;
    explicit Connection(std::unique_ptr<Transport> transport);

    void dispatch(std::string_view line, const Handlers& handlers);
    void skip_oversized(std::string_view head, std::string_view tail);
    void fail_request(const RequestId& id, RequestFailure failure);
    void finish_incoming(const RequestId& id, const std::string& text);
    void fail_outgoing();

    std::unique_ptr<Transport> m_transport;
    mutable std::mutex m_mutex; // the tables and the closed flag
    mutable std::condition_variable_any m_answered;
    bool m_closed = false;
    bool m_reading_over = false; // no answer can come any more
    std::map<std::string, std::stop_source> m_incoming; // by the id's compact text
    std::map<std::string, std::function<void(Answer)>> m_outgoing;
    int64_t m_next_id = 1;
};

}
