#pragma once

// Serving one MCP server over a pair of byte streams, for the `mcp` command
// when no running application takes the agent: until the agent goes away, or
// until the user switches agent access off, which is checked once a second.

#include "mcp_server/quoll_mcp.h"
#include "mcp_server/serve_error.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace quoll::mcp_server {

// The access switch is read this often while a headless session runs.
inline constexpr std::chrono::milliseconds ACCESS_WATCH_PERIOD { 1000 };

// Builds the server (failing with nothing read or written when that fails)
// and serves it on standard input and output.
[[nodiscard]] std::expected<void, ServeError> serve_stdio(const std::optional<std::string>& workspace, bool read_only);

// Serves until the agent closes its input (success; calls still in flight
// are cancelled), the session fails
// ("MCP server error: {}") or access is switched off (a denied "disconnect"
// entry and the access-off text). The initialize exchange comes first; its
// failure is "failed to start MCP server: {}".
[[nodiscard]] std::expected<void, ServeError> serve_until_off(std::shared_ptr<QuollMcp> server, int input_fd,
    int output_fd);

}
