#pragma once

// The MCP server commands the user has enabled: a trust store of the same
// kind as the script trust store, kept over a file of its own
// ("mcp-trust.json"), whose texts are the trust contents of standard-I/O
// transports (model::trust_content). The MCP client starts such a server
// only when its trust content is in here; the user interface enables one by
// handing back the content it was shown.
//
// It sits beside the script trust store, below the command table and the MCP
// client, because both of them need it.

#include "engine/script/script_trust.h"

#include <filesystem>
#include <string_view>

namespace quoll::mcp_trust {

class McpTrust {
public:
    // Reads the digests from `path`; unreadable or malformed gives none. The
    // path is kept, so the next change writes the file.
    [[nodiscard]] static McpTrust load(std::filesystem::path path);

    McpTrust(McpTrust&&) noexcept = default;
    McpTrust& operator=(McpTrust&&) = delete;

    // Trusted when its SHA-256 digest is in the store; a blank text always is.
    [[nodiscard]] bool is_trusted(std::string_view content) const;
    // Adds the digest of `content` exactly as given and rewrites the file
    // when it was new; a blank text records nothing. Write failures are silent.
    void trust(std::string_view content);

private:
    explicit McpTrust(script_trust::ScriptTrust store);

    script_trust::ScriptTrust m_store;
};

}
