#pragma once

// The bodies of the MCP client commands: sessions with outside MCP servers
// and the tool calls made on them.

#include "commands/services.h"
#include "engine/script/mcp_trust.h"
#include "mcp/mcp_error.h"
#include "mcp/schema.h"
#include "model/mcp_transport.h"

#include <expected>
#include <string>

namespace quoll::commands {

[[nodiscard]] std::expected<mcp::McpSchema, mcp::McpError> mcp_connect(mcp_trust::McpTrust& trust,
    std::string session_id, model::McpTransport transport);
void mcp_disconnect(std::string session_id);
// Events of the call go out as "mcp:event"; null once the call has started.
[[nodiscard]] std::expected<void, mcp::McpError> mcp_call_tool(const AppHandle& app, std::string id,
    std::string session_id, std::string tool, std::string arguments);
void mcp_cancel(std::string id);

}
