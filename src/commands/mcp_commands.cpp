/*
 * Passes MCP client commands on to the session module. A session id names a connection and is
 * needed for tool calls; a call has its own id, which is what cancelling takes, so one call can be
 * stopped by itself.
 */
#include "commands/mcp_commands.h"

#include "commands/event_forwarding.h"
#include "mcp/sessions.h"

namespace quoll::commands {

std::expected<mcp::McpSchema, mcp::McpError> mcp_connect(mcp_trust::McpTrust& trust, std::string session_id,
    model::McpTransport transport)
{
    return mcp::connect(session_id, std::move(transport), trust);
}

void mcp_disconnect(std::string session_id)
{
    mcp::disconnect(session_id);
}

std::expected<void, mcp::McpError> mcp_call_tool(const AppHandle& app, std::string id, std::string session_id,
    std::string tool, std::string arguments)
{
    auto [sender, receiver] = event_queue::make<mcp::McpEvent>();
    // The reader is in place before the call can send its first event.
    start_forwarding(std::move(receiver), "mcp:event", app.events);
    return mcp::call_tool(id, session_id, tool, arguments, std::move(sender));
}

void mcp_cancel(std::string id)
{
    mcp::cancel(id);
}

}
