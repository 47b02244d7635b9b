#pragma once

// What happens to one agent request whose method may change something on the
// server, decided from the agent policy's write settings and the rule
// remembered for the request's shape. All operations work on a policy the
// caller loaded; none touches the file, so the caller saves (through
// `agent_policy::update`) when it changed something.

#include "agent/policy/agent_policy.h"
#include "agent/agent_writes.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quoll::agent_writes {

// Refusal texts given to the agent (complete sentences).
inline constexpr std::string_view REFUSED_BY_RULE = "You've set this request to always be refused for agents in Quoll.";
inline constexpr std::string_view REFUSED_WHEN_OPEN = "Write requests from agents are turned off in Quoll.";
inline constexpr std::string_view REFUSED_UNLISTED
    = "Quoll can't ask the user right now (the app is closed, or this OS connects without it), and this request "
      "isn't marked \"always allow\" in Quoll.";
inline constexpr std::string_view REFUSED_WITHOUT_PROMPT
    = "Write requests from agents are only allowed while Quoll can ask the user.";

// True unless the method, ASCII upper-cased and not trimmed, is exactly GET,
// HEAD or OPTIONS: an empty method or one with a stray space is a write.
[[nodiscard]] bool is_write(std::string_view method);

// The rule of the shape in the workspace of `root` (its workspace key), or none.
[[nodiscard]] std::optional<WriteRule> rule_for(const agent_policy::AgentPolicy& policy,
    const std::filesystem::path& root, std::string_view shape_hash);

// A copy of the workspace's rules by shape hash; empty when it has none.
[[nodiscard]] std::map<std::string, WriteRule> rules_for(const agent_policy::AgentPolicy& policy,
    const std::filesystem::path& root);

// Files the rule under the workspace key and shape hash, replacing any rule
// the shape had.
void set_rule(agent_policy::AgentPolicy& policy, const std::filesystem::path& root, const std::string& shape_hash,
    WriteRule rule);

// Removes the shape's rule, and the workspace's key when no rule is left.
// True when a rule was removed.
bool remove_rule(agent_policy::AgentPolicy& policy, const std::filesystem::path& root, std::string_view shape_hash);

enum class AllowedBy {
    Rule,        // an "always allow" rule
    ThisSession, // the user allowed the shape for this agent connection
    Setting,     // the write settings allow it
};

struct NotWrite {
    bool operator==(const NotWrite&) const = default;
};
struct Allowed {
    AllowedBy by;
    bool operator==(const Allowed&) const = default;
};
struct Refused {
    std::string text; // given to the agent as it is
    bool operator==(const Refused&) const = default;
};
struct Ask {
    bool operator==(const Ask&) const = default;
};

using WriteVerdict = std::variant<NotWrite, Allowed, Refused, Ask>;

// Whether the user can be asked now: the MCP server runs inside the window.
enum class CanPrompt {
    No,
    Yes,
};

// First match wins: not a write; a deny rule; an allow rule; the shape is in
// the connection's session set (`in_session`); then `whenOpen` while the user
// can be asked, else `whenNoPrompt`. So a rule holds whether or not anyone
// can be asked, and a deny rule beats a session allowance.
[[nodiscard]] WriteVerdict decide(const agent_policy::AgentPolicy& policy, const std::filesystem::path& root,
    std::string_view shape_hash, std::string_view method, bool in_session, CanPrompt can_prompt);

}
