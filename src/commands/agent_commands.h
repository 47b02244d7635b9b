#pragma once

// The window's control panel for AI agents: the access switch with the
// broker, the connected agents, the secret bindings, approvals, pending
// requests, prompts, write settings and rules, and the activity log. Each
// command is a thin layer over the agent services; what is its own is the
// shape of the rows and the order of every list.

#include "agent/agent_log.h"
#include "agent/agent_pending.h"
#include "agent/policy/agent_policy.h"
#include "agent/agent_prompt.h"
#include "agent/agent_trust.h"
#include "agent/agent_writes.h"
#include "commands/command_error.h"
#include "mcp_server/agent_broker/broker.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quoll::commands {

// One secret binding as the window lists it.
struct AgentBindingView {
    std::string reference;
    std::string label;
    std::vector<std::string> origins; // each origin pattern's text form, in stored order
    std::vector<agent_policy::Placement> placements;
};

// One write rule of a workspace as the window lists it.
struct AgentWriteRuleView {
    std::string hash;
    agent_writes::RuleDecision decision = agent_writes::RuleDecision::Allow;
    std::string method;
    std::string path;
    std::string name;
    uint64_t decided_at_ms = 0;
};

// Entries `agent_log` returns without a limit, and at most with one.
inline constexpr uint64_t DEFAULT_LOG_ENTRIES = 200;
inline constexpr uint64_t MAX_LOG_ENTRIES = 1000;

[[nodiscard]] agent_broker::BrokerStatus agent_status();
// Writes the switch, then starts or stops the broker; answers the status.
[[nodiscard]] std::expected<agent_broker::BrokerStatus, CommandError> agent_set_enabled(bool enabled);
[[nodiscard]] std::expected<void, agent_broker::BrokerError> agent_disconnect(uint64_t id);

// Ascending by reference.
[[nodiscard]] std::vector<AgentBindingView> agent_bindings();
// Without an origin the whole binding goes; with one, the origins whose text
// is that byte for byte (and the binding once none is left). The policy is
// written in every case.
[[nodiscard]] std::expected<void, agent::AgentFileError> agent_binding_remove(std::string reference,
    std::optional<std::string> origin);

// Newest first; approvals of the same time keep the ledger's order.
[[nodiscard]] std::vector<agent_trust::Approval> agent_approvals(std::string root);
[[nodiscard]] std::expected<void, agent::AgentFileError> agent_approval_revoke(std::string root, std::string hash);

[[nodiscard]] std::vector<agent_pending::PendingApproval> agent_pending();
[[nodiscard]] std::expected<void, agent_pending::PendingError> agent_pending_approve(std::string hash,
    bool accept_risky);
void agent_pending_dismiss(std::string hash);

[[nodiscard]] std::vector<agent_prompt::Prompt> agent_prompts();
[[nodiscard]] std::expected<void, agent_prompt::PromptError> agent_prompt_answer(uint64_t id,
    agent_prompt::Answer answer);

[[nodiscard]] agent_writes::WriteSettings agent_write_settings();
[[nodiscard]] std::expected<void, agent::AgentFileError> agent_set_write_settings(
    agent_writes::WriteSettings settings);
// Newest first; rules of the same millisecond in ascending hash order.
[[nodiscard]] std::vector<AgentWriteRuleView> agent_write_rules(std::string root);
// Decides the writes of the saved request's shape (as an agent would run it
// under `environment`). Fails with "request not found: {}", "that request
// is outside the workspace", the evaluation's or the save's text.
[[nodiscard]] std::expected<void, std::string> agent_write_rule_set(std::string root, std::string path,
    std::optional<std::string> environment, agent_writes::RuleDecision decision);
[[nodiscard]] std::expected<void, agent::AgentFileError> agent_write_rule_remove(std::string root, std::string hash);

// Newest first: DEFAULT_LOG_ENTRIES without a limit, never more than MAX_LOG_ENTRIES.
[[nodiscard]] std::vector<agent_log::AgentLogEntry> agent_log(std::optional<uint64_t> limit);
[[nodiscard]] std::expected<void, agent::AgentFileError> agent_log_clear();

}

template <>
struct quoll::codec::Record<quoll::commands::AgentBindingView> {
    using T = quoll::commands::AgentBindingView;
    static constexpr std::string_view name = "AgentBindingView";
    static constexpr auto fields = std::tuple {
        field("reference", &T::reference).required(),
        field("label", &T::label).required(),
        field("origins", &T::origins).required(),
        field("placements", &T::placements).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::commands::AgentBindingView);

template <>
struct quoll::codec::Record<quoll::commands::AgentWriteRuleView> {
    using T = quoll::commands::AgentWriteRuleView;
    static constexpr std::string_view name = "AgentWriteRuleView";
    static constexpr auto fields = std::tuple {
        field("hash", &T::hash).required(),
        field("decision", &T::decision).required(),
        field("method", &T::method).required(),
        field("path", &T::path).required(),
        field("name", &T::name).required(),
        field("decidedAtMs", &T::decided_at_ms).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::commands::AgentWriteRuleView);
