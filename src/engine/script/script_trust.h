#pragma once

// Which script texts the user has trusted to run, kept as SHA-256 digests of
// their exact bytes: changing one character of a script makes it untrusted
// again. A blank script (empty or only whitespace) is always trusted. The same
// store keeps the trust of MCP server commands, over a file of its own.
//
// Nothing here reports a failure: an unreadable or malformed file gives an
// empty set, and a failed write leaves the set in memory holding the new
// digests while the file keeps its old content.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::script_trust {

// The file names the shell's set-up uses in the data folder, and the bare
// names it falls back to when the data folder cannot be determined.
constexpr std::string_view SCRIPT_TRUST_FILE = "script-trust.json";
constexpr std::string_view MCP_TRUST_FILE = "mcp-trust.json";
constexpr std::string_view FALLBACK_SCRIPT_TRUST_FILE = "quoll-script-trust.json";
constexpr std::string_view FALLBACK_MCP_TRUST_FILE = "quoll-mcp-trust.json";

// SHA-256 of the text's exact bytes as 64 lowercase hexadecimal digits;
// nothing is trimmed or normalised.
[[nodiscard]] std::string hash(std::string_view text);

class ScriptTrust {
public:
    // Reads the digests from `path` (a JSON array of strings, taken as they
    // are). The path is kept either way, so the next change writes the file.
    [[nodiscard]] static ScriptTrust load(std::filesystem::path path);

    // For handing a freshly loaded store to its owner; not while it is shared.
    ScriptTrust(ScriptTrust&& other) noexcept;
    ScriptTrust& operator=(ScriptTrust&&) = delete;

    [[nodiscard]] bool is_trusted(std::string_view script) const;
    // The scripts that are not blank and not trusted, in the given order, each
    // text once (at its first occurrence).
    [[nodiscard]] std::vector<std::string> untrusted(std::vector<std::string> const& scripts) const;
    // Trusts every non-blank script and, when a digest was new, writes the
    // whole set to the file: under a lock on "<file>.lock", the digests
    // another process wrote there meanwhile are read again and kept, here
    // and in the file.
    void trust(std::vector<std::string> const& scripts);

private:
    ScriptTrust(std::filesystem::path path, std::set<std::string> hashes);

    // Lock order: the set's lock first, then the path's.
    mutable std::mutex m_hashes_mutex;
    std::set<std::string> m_hashes;
    mutable std::mutex m_path_mutex;
    std::filesystem::path m_path;
};


}
