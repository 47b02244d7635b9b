#pragma once

// The MCP streamable HTTP transport, seen from the client: every message we
// send is POSTed to the server's endpoint, and the server's messages come
// back in the answers, as one JSON body or as a text/event-stream. The
// transport hands the JSON-RPC connection the same line-framed byte stream
// a child process gives it, over one end of a socket pair, so requests,
// answers and notifications are matched in one place for both transports.
//
// The session id the server assigns in the answer to "initialize" and the
// protocol version agreed there go with every later request; the custom
// headers go with every request. A session the server no longer knows
// (404) ends the transport, as a child that exits does. A request that
// cannot be sent, is refused, or whose stream ends without its answer is
// answered here with an internal error (see `SEND_FAILURE_MARK` and
// `mcp_protocol::CLOSED_BEFORE_ANSWER`).

#include "engine/tls/tls_config.h"

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoll::mcp {

// The data of the internal error that answers a request we could not send;
// its message is the reason.
inline constexpr std::string_view SEND_FAILURE_MARK = "transport send error";

// How long the goodbye (DELETE of the session) may take: leaving must not
// wait on a server that no longer answers.
inline constexpr auto GOODBYE_LIMIT = std::chrono::seconds(2);

struct HttpEndpoint {
    std::string url;                                          // trimmed
    std::vector<std::pair<std::string, std::string>> headers; // checked, sent with every request
    tls::HttpTls tls;
};

class StreamableHttp {
public:
    // Makes the socket pair and starts the transport's thread; the error is
    // the operating system's text.
    [[nodiscard]] static std::expected<std::unique_ptr<StreamableHttp>, std::string> start(HttpEndpoint endpoint);
    ~StreamableHttp();
    StreamableHttp(const StreamableHttp&) = delete;
    StreamableHttp& operator=(const StreamableHttp&) = delete;

    // Our end of the message stream, for reading and writing; valid until
    // the transport is destroyed.
    [[nodiscard]] int fd() const { return m_ours; }

    // Drops the exchanges still open, ends the server's session (DELETE,
    // bounded by GOODBYE_LIMIT) and waits for the thread. More than once is
    // harmless.
    void stop();

    struct Pump; // the transport's thread and what it owns

private:
    StreamableHttp(int ours, std::unique_ptr<Pump> pump);

    int m_ours;
    std::unique_ptr<Pump> m_pump;
};

}
