/*
 * Turns a ServeError into text by its code; `store` is read just for Workspace, and `detail` just
 * for StartFailed and SessionFailed.
 */
#include "mcp_server/serve_error.h"

#include "mcp_server/quoll_mcp.h"

#include <utility>

namespace quoll::mcp_server {

std::string ServeError::message() const
{
    switch (code) {
    case Code::NoWorkspace:
        return std::string(NO_WORKSPACE_MESSAGE);
    case Code::Workspace:
        return store.message();
    case Code::StartFailed:
        return "failed to start MCP server: " + detail;
    case Code::AccessOff:
        return std::string(ACCESS_OFF_MESSAGE);
    case Code::SessionFailed:
        return "MCP server error: " + detail;
    }
    // Reaching this is undefined behaviour, so a new Code needs its own case.
    std::unreachable();
}

}
