#pragma once

// The MCP sessions of the window, keyed by the id the front end chose:
// connect (trust gate, transport, handshake, discovery, then the table) and
// disconnect, and the tool calls made on them with their cancel.

#include "engine/script/mcp_trust.h"
#include "mcp/client.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_event.h"
#include "mcp/schema.h"
#include "model/mcp_transport.h"

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quoll::mcp {

// Fails with `NotEnabled` when a child-process command line has not been
// enabled; an HTTP transport always passes.
[[nodiscard]] std::expected<void, McpError> trust_gate(const model::McpTransport& transport,
    const mcp_trust::McpTrust& trust);

// Enters the session under `session_id` once connected, replacing (and
// ending) an older one; on failure the table is unchanged.
[[nodiscard]] std::expected<McpSchema, McpError> connect(const std::string& session_id,
    model::McpTransport transport, const mcp_trust::McpTrust& trust);
// Removes the session and waits until its connection and child have ended.
void disconnect(const std::string& session_id);

// Absent means the call carries no arguments.
[[nodiscard]] std::expected<std::optional<nlohmann::json>, McpError> parse_arguments(std::string_view text);

// Starts the call; its outcome and the session's notifications come as
// events on `events`.
[[nodiscard]] std::expected<void, McpError> call_tool(const std::string& id, const std::string& session_id,
    const std::string& tool, std::string_view arguments, EventSender events);
// Stops the call: the server is told, and "end" is its last event. An id
// that is not running is ignored.
void cancel(const std::string& id);

}
