#pragma once

// Why an MCP server could not be made for an agent, or stopped serving it.

#include "store/store_error.h"

#include <string>

namespace quoll::mcp_server {

struct ServeError {
    enum class Code {
        NoWorkspace,   // none was named and the window has none open
        Workspace,     // the folder named is no workspace: the store's error, whole
        StartFailed,   // detail: why the initialize exchange failed
        AccessOff,     // agent access was switched off while serving
        SessionFailed, // detail: why the session broke
    };

    Code code;
    std::string detail;
    store::StoreError store { store::StoreError::Code::Message, {}, {} };

    [[nodiscard]] std::string message() const;
};

}
