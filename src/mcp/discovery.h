#pragma once

// What a freshly connected server offers: tools (essential: their failure
// fails the connect), resources and prompts (optional: a failure leaves the
// list empty), each listed page by page, asked only when announced.

#include "mcp/client.h"
#include "mcp/mcp_error.h"
#include "mcp/schema.h"

#include <chrono>
#include <expected>
#include <string>

namespace quoll::mcp {

// How long one list request may take before it fails with "request timeout
// after 60s": a connect must not wait for ever on a server that stopped
// answering, and the handshake allows as much.
inline constexpr auto DISCOVERY_REQUEST_LIMIT = std::chrono::seconds(60);

[[nodiscard]] std::expected<McpSchema, McpError> discover(Client& client, const std::string& session_id);

}
