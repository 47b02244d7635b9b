/*
 * Puts each error code into its display text, adding the stored detail where the code has one.
 */
#include "mcp/mcp_error.h"

#include <utility>

namespace quoll::mcp {

std::string McpError::message() const
{
    switch (code) {
    case Code::UnknownSession:
        return "unknown session id (connect first)";
    case Code::NotEnabled:
        return "this MCP command hasn't been enabled \u2014 review and enable it first";
    case Code::Spawn:
        return "failed to spawn " + text;
    case Code::Connection:
        return "connection failed: " + text;
    case Code::Discovery:
        return "discovery failed: " + text;
    case Code::InvalidArguments:
        return "invalid arguments JSON: " + text;
    case Code::InvalidHeader:
        return "invalid header: " + text;
    case Code::Tls:
        return "TLS error: " + text;
    }
    // Each code returns above, and reaching this line is undefined behaviour, so a new code needs
    // its own case.
    std::unreachable();
}

}
