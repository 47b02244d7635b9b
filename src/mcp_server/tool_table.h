#pragma once

// What the MCP server says about itself: its name and version, its
// instructions, and its tools with their descriptions and input schemas.

#include "mcp_protocol/server_session.h"
#include "util/version.h"

#include <string>
#include <string_view>
#include <vector>

namespace quoll::mcp_server {

inline constexpr std::string_view SERVER_NAME = "quoll";
inline constexpr std::string_view SERVER_VERSION = CORE_VERSION;

inline constexpr std::string_view INSTRUCTIONS
    = "Quoll exposes your open API workspace. Use list_workspace to browse requests, get_request to inspect one, "
      "list_environments to see variables, and run_request to send a request and read the response. You never see "
      "secret values: a request the user approved in Quoll sends its secrets for you, others run without them and "
      "report why. Scripts do not run.";
inline constexpr std::string_view AUTHORING_SENTENCE
    = " Authoring tools (create_request/create_folder/create_environment/set_environment_value) are enabled.";

// The instructions, with the authoring sentence only on a writable server.
[[nodiscard]] std::string instructions(bool read_only);

// The tools in registration order: the five every server has, then, unless
// read-only, the four authoring tools.
[[nodiscard]] std::vector<mcp_protocol::ToolDescription> registered_tools(bool read_only);

// The tools as the list shows them: sorted by name, byte order.
[[nodiscard]] std::vector<mcp_protocol::ToolDescription> listed_tools(bool read_only);

}
