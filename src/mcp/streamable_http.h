#pragma once

// The MCP streamable HTTP transport, seen from the client: every message we
// send is POSTed to the server's endpoint, and the server's messages come
// back in the answers, as one JSON body or as a text/event-stream. Each
// message that comes back is handed to the JSON-RPC connection as it is;
// requests, answers and notifications are told apart there, in one place
// for both transports.
//
// The session id the server assigns in the answer to "initialize" and the
// protocol version agreed there go with every later request; the custom
// headers go with every request. A session the server no longer knows
// (404 to a POST) ends the transport, as a child that exits does. A request
// that cannot be sent or is refused is reported lost with SendFailed, one
// whose stream ends without its answer with Closed.
//
// Once the server has accepted the "initialized" notification, a GET opens
// the server's own event stream, which carries what the server sends
// outside any request (notifications, its requests to us); a server that
// has none answers 405. An event stream that drops (the GET's, or a POST's
// before its answer came) is taken up again with a GET carrying the last
// event id the stream gave, after the delay its "retry" field set.

#include "engine/tls/tls_config.h"
#include "mcp_protocol/transport.h"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoll::mcp {

// How long the goodbye (DELETE of the session) may take: leaving must not
// wait on a server that no longer answers.
inline constexpr auto GOODBYE_LIMIT = std::chrono::seconds(2);
// How long to wait before taking up a dropped stream when the server set no
// "retry": the event-stream format leaves it to the client, "a few seconds".
inline constexpr auto DEFAULT_RECONNECT_DELAY = std::chrono::milliseconds(1000);
// The longest "retry" we honour: a server's typo must not park a stream for days.
inline constexpr auto MAX_RECONNECT_DELAY = std::chrono::milliseconds(60'000);
// The shortest wait before taking a stream up again, doubled after each
// attempt that brought nothing: a "retry" of a few milliseconds must not
// turn a stream that keeps ending into a stream of requests.
inline constexpr auto MIN_RECONNECT_DELAY = std::chrono::milliseconds(250);
// Attempts in a row that bring not one message before a stream is given up:
// a server that keeps refusing or closing at once, or that only repeats
// its event id, is not asked forever.
inline constexpr int MAX_FRUITLESS_RECONNECTS = 5;

struct HttpEndpoint {
    std::string url;                                          // trimmed
    std::vector<std::pair<std::string, std::string>> headers; // checked, sent with every request
    tls::HttpTls tls;
};

class StreamableHttp final : public mcp_protocol::Transport {
public:
    // Sets the transport up; nothing is sent before the first message. The
    // error is libcurl's.
    [[nodiscard]] static std::expected<std::unique_ptr<StreamableHttp>, std::string> create(HttpEndpoint endpoint);
    ~StreamableHttp() override;
    StreamableHttp(const StreamableHttp&) = delete;
    StreamableHttp& operator=(const StreamableHttp&) = delete;

    // Carries the exchanges until `close` (Closed, after ending the
    // server's session with a DELETE bounded by GOODBYE_LIMIT) or until the
    // server forgets the session (PeerEnded).
    mcp_protocol::TransportEnd run(const mcp_protocol::Delivery& delivery) override;
    // Queues the message for its POST; fails only once closed.
    [[nodiscard]] std::expected<void, mcp_protocol::ProtocolError> write(std::string_view message) override;
    void close() override;

    // Waits, until `deadline` at the latest, for the server's verdict on the
    // "initialized" notification: nothing when the deadline came first, else
    // the failure's text (as for a request we could not send) or success.
    [[nodiscard]] std::optional<std::expected<void, std::string>> await_initialized(
        std::chrono::steady_clock::time_point deadline);

    struct Pump; // the exchanges and what they share

private:
    explicit StreamableHttp(std::unique_ptr<Pump> pump);

    std::unique_ptr<Pump> m_pump;
};
}
