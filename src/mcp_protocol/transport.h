#pragma once

// How a JSON-RPC connection reaches its peer: something that writes one
// message at a time, hands the connection each message that arrives, and
// says in a typed way why it stopped or why a request of ours was lost. The
// line-framed byte streams of a child process or of our own standard
// streams are one; the streamable HTTP transport is another. What arrives is
// read in one place only, the connection (`parse_message`).

#include "mcp_protocol/protocol_error.h"

#include "mcp_protocol/message.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quoll::mcp_protocol {

// A message larger than this is skipped (and answered with a parse error):
// tool arguments and results are small, and a peer must not make us buffer
// without bound.
inline constexpr size_t MAX_LINE_BYTES = 16 * 1024 * 1024;

// Why a transport stopped delivering.
struct TransportEnd {
    enum class Reason {
        Closed,     // our side closed it
        PeerEnded,  // the peer ended its side: end of input, a child gone, a session the server forgot
        ReadFailed, // detail: the system's description of the failure
    };
    Reason reason = Reason::Closed;
    std::string detail;
};

// Why a request of ours will get no answer from the peer.
struct RequestFailure {
    enum class Kind {
        PeerError,  // error: the peer answered with a JSON-RPC error
        SendFailed, // detail: the request could not be written, or its carrier was refused
        Closed,     // the connection ended before the answer came
        TooLarge,   // the answer was larger than a message may be
    };
    Kind kind = Kind::Closed;
    ErrorObject error;
    std::string detail;
};

// What a transport hands its connection, on the thread that runs it.
struct Delivery {
    // One message's text as it arrived (a line without its end, or the data
    // of one event).
    std::function<void(std::string_view text)> message;
    // A message larger than a message may be was skipped; `head` and `tail`
    // are its first and last bytes, for telling whose answer it was.
    std::function<void(std::string_view head, std::string_view tail)> oversized;
    // The transport will bring no answer to our request `id`.
    std::function<void(const RequestId& id, RequestFailure failure)> lost;
};

class Transport {
public:
    virtual ~Transport() = default;

    // Delivers what arrives until the transport ends, on the calling thread,
    // and says why it ended. Called once.
    virtual TransportEnd run(const Delivery& delivery) = 0;
    // Sends one message (its text, without a line end); the error says why
    // it could not. Any thread.
    [[nodiscard]] virtual std::expected<void, ProtocolError> write(std::string_view message) = 0;
    // Ends `run` soon and sends nothing more. Any thread; more than once is
    // harmless.
    virtual void close() = 0;
};

}
