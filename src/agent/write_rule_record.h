#pragma once

// Remembering "always allow" or "always refuse" for one request shape, as the
// window's command and the user's answer to a prompt both do: the rule
// carries the request's name as its file gives it now and the time of the
// decision, and goes into the policy file under the file's lock, so that
// whatever changed there meanwhile survives.

#include "agent/agent_file_error.h"
#include "agent/agent_writes.h"
#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quoll::agent_writes {

// The saved request's name as its file gives it now; empty when the file
// cannot be read or parsed.
[[nodiscard]] std::string saved_name(const std::filesystem::path& request_file);

// Files the rule for `shape_hash` under the workspace of `root`, replacing
// the shape's earlier rule. `path` is kept as the caller shows it; the name is
// read from `request_file` (empty when it cannot be read).
[[nodiscard]] std::expected<void, agent::AgentFileError> remember_rule(const std::filesystem::path& root,
    const std::string& shape_hash, RuleDecision decision, std::string path, const std::filesystem::path& request_file,
    std::string method);

struct RuleSetError {
    enum class Code {
        NotFound,         // the request file (or the root) does not exist
        OutsideWorkspace, // the request file resolves to a place outside the root
        NotEvaluated,     // resolving the request failed
        NotSaved,         // the policy file could not be written
    };

    Code code;
    std::string path;                          // NotFound: the path as the caller gave it
    std::optional<store::StoreError> store;    // NotEvaluated
    std::optional<agent::AgentFileError> file; // NotSaved

    [[nodiscard]] std::string message() const;
};

// The window's rule for a saved request: `path` (relative to `root`, or
// absolute) must name an existing request file inside the workspace; its
// shape is computed as an agent's run of it under `environment` without
// overrides would compute it, so the rule decides exactly those runs.
[[nodiscard]] std::expected<void, RuleSetError> set_rule_for_request(const std::filesystem::path& root,
    const std::string& path, const std::optional<std::string>& environment, RuleDecision decision);

}
