#pragma once

// What a freshly connected server offers: tools (essential: their failure
// fails the connect), resources and prompts (optional: a failure leaves the
// list empty), each listed page by page, asked only when announced.

#include "mcp/client.h"
#include "mcp/mcp_error.h"
#include "mcp/schema.h"

#include <expected>
#include <string>

namespace quoll::mcp {

[[nodiscard]] std::expected<McpSchema, McpError> discover(Client& client, const std::string& session_id);

}
