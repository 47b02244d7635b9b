#pragma once

// The one error of every MCP client operation. It crosses to the front end
// only as its display text.

#include <string>

namespace quoll::mcp {

struct McpError {
    enum class Code {
        UnknownSession,
        NotEnabled,
        Spawn,            // text: "'{command}': {system error}" already formatted
        Connection,       // text: why the connection or handshake failed
        Discovery,        // text: the failed list request's description
        InvalidArguments, // text: why the arguments are not an object
        InvalidHeader,    // text: "{key}: {reason}"
        Tls,              // text: why the TLS set-up failed
    };

    Code code = Code::UnknownSession;
    std::string text;

    [[nodiscard]] std::string message() const;
};

}
