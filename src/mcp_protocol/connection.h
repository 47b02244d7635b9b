#pragma once

// One JSON-RPC connection over a pair of byte streams, one message a line in
// each direction (the MCP stdio framing): the reading loop hands each request
// and notification to its handlers and each response to the request it
// answers, and any thread may write. Shared by the MCP server and client.

#include "mcp_protocol/message.h"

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

// A line longer than this is answered with a parse error and skipped: tool
// arguments and results are small, and a peer must not make us buffer without
// bound.
inline constexpr size_t MAX_LINE_BYTES = 16 * 1024 * 1024;

// The message of the internal error that answers an outgoing request when
// the connection ends before the peer's answer came.
inline constexpr std::string_view CLOSED_BEFORE_ANSWER = "the connection closed before the answer came";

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

struct Handlers {
    // Called on the reading thread: must hand long work elsewhere.
    std::function<void(Request, Responder)> on_request;
    std::function<void(Notification)> on_notification;
};

using Answer = std::expected<nlohmann::json, ErrorObject>;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Takes no ownership of the descriptors. Fails only when the wake-up pipe
    // cannot be made.
    [[nodiscard]] static std::expected<std::shared_ptr<Connection>, std::string> create(int input_fd, int output_fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads and dispatches messages until the input ends (success), `close`
    // is called (success) or reading fails (its text). Call once.
    [[nodiscard]] std::expected<void, std::string> run(const Handlers& handlers);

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

    // Writes one message line; false once the connection is closed or the
    // output failed (which closes the connection).
    bool write_line(std::string_view text);
    bool notify(std::string_view method, const nlohmann::json& params);
    // Sends a request with a fresh integer id; `on_answer` runs on the
    // reading thread with the peer's answer, or with an internal error when
    // the connection ends first.
    bool request(std::string_view method, const nlohmann::json& params, std::function<void(Answer)> on_answer);
    // The same, giving the id the request was sent under (to cancel it by),
    // or nothing when it could not be written; `on_answer` is then dropped.
    [[nodiscard]] std::optional<RequestId> send_request(std::string_view method, const nlohmann::json& params,
        std::function<void(Answer)> on_answer);

private:
    friend class Responder;
    Connection(int input_fd, int output_fd, int wake_read, int wake_write);

    void dispatch(std::string_view line, const Handlers& handlers);
    void finish_incoming(const RequestId& id, const std::string& text);
    void fail_outgoing();

    int m_input_fd;
    int m_output_fd;
    int m_wake_read;
    int m_wake_write;

    mutable std::mutex m_write_mutex; // held while one line is written
    mutable std::mutex m_mutex;       // the tables and the closed flag
    mutable std::condition_variable_any m_answered;
    bool m_closed = false;
    std::map<std::string, std::stop_source> m_incoming; // by the id's compact text
    std::map<std::string, std::function<void(Answer)>> m_outgoing;
    int64_t m_next_id = 1;
};

}
