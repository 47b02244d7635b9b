#pragma once

// Why a connection to an MCP peer could not be set up, written to or read
// from. The text is the system's own description of the failure, or what the
// carrier (a child's pipes, an HTTP session) said.

#include <string>

namespace quoll::mcp_protocol {

struct ProtocolError {
    enum class Code {
        SetUp,       // detail: why a pipe or descriptor for the connection could not be made
        Closed,      // the connection was already closed when a message was to go out
        WriteFailed, // detail: why the peer could not be written to
        ReadFailed,  // detail: why reading from the peer failed
        EndedBeforeInitialize, // the client went before its session was initialized
    };

    Code code;
    std::string detail;

    [[nodiscard]] std::string message() const;
    bool operator==(const ProtocolError&) const = default;
};

}
