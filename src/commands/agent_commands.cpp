/*
 * Answers the window's agent commands by forwarding to the agent services, keeping no state of its
 * own. Reads call load() or list() and reshape or sort the result; changes to the policy or the
 * ledger go through an update function, whose callback edits the loaded object and returns a bool.
 * The strings handed out in rows, such as reference, origin text and hash, are the keys that the
 * matching remove commands take back.
 */
#include "commands/agent_commands.h"

#include "codec/codec.h"
#include "agent/access.h"
#include "agent/write_decision.h"
#include "agent/write_rule_record.h"

#include <algorithm>

namespace quoll::commands {

agent_broker::BrokerStatus agent_status()
{
    return agent_broker::status();
}

std::expected<agent_broker::BrokerStatus, CommandError> agent_set_enabled(bool enabled)
{
    // The switch is stored before the broker is touched, so a failed write returns with the broker
    // as it was. This error carries text only, while a failed start keeps its code through
    // CommandError::from.
    if (auto written = agent_access::set_enabled(enabled); !written)
        return std::unexpected(CommandError::plain(written.error()));
    if (enabled) {
        if (auto started = agent_broker::start(); !started)
            return std::unexpected(CommandError::from(started.error()));
    } else {
        agent_broker::stop();
    }
    return agent_broker::status();
}

std::expected<void, agent_broker::BrokerError> agent_disconnect(uint64_t id)
{
    return agent_broker::disconnect(id);
}

std::vector<AgentBindingView> agent_bindings()
{
    // The policy's map is ordered by reference already.
    std::vector<AgentBindingView> rows;
    for (const auto& [reference, binding] : agent_policy::AgentPolicy::load().bindings) {
        // Filled by position, so the order must follow the fields of AgentBindingView; origins
        // start empty and are added as text below.
        AgentBindingView row { reference, binding.label, {}, binding.placements };
        for (const auto& origin : binding.origins)
            row.origins.push_back(origin.text());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<void, agent::AgentFileError> agent_binding_remove(std::string reference,
    std::optional<std::string> origin)
{
    // An unknown reference leaves the policy unchanged and is no error.
    return agent_policy::update([&](agent_policy::AgentPolicy& policy) {
        auto found = policy.bindings.find(reference);
        if (found != policy.bindings.end()) {
            if (!origin) {
                policy.bindings.erase(found);
            } else {
                // Compares the same text() form that agent_bindings lists, so a listed origin can
                // be passed back as it is.
                std::erase_if(found->second.origins, [&](const auto& pattern) { return pattern.text() == *origin; });
                // Removing A from {A, B} keeps the binding with B; removing B as well drops it
                // together with its label and placements. A binding stored without origins also
                // goes here, whatever origin was given.
                if (found->second.origins.empty())
                    policy.bindings.erase(found);
            }
        }
        // Written even when nothing matched, so the file always exists afterwards.
        return true;
    });
}

std::vector<agent_trust::Approval> agent_approvals(std::string root)
{
    auto approvals = agent_trust::Ledger::load().list(root);
    // The strict ">" matters: equal times must compare as equivalent for the stable sort to keep
    // their order. Times 5, 9, 5 come out as 9, then both 5s in ledger order.
    std::stable_sort(approvals.begin(), approvals.end(),
        [](const auto& a, const auto& b) { return a.approved_at_ms > b.approved_at_ms; });
    return approvals;
}

std::expected<void, agent::AgentFileError> agent_approval_revoke(std::string root, std::string hash)
{
    // The callback's answer is that of revoke, unlike agent_binding_remove, which returns true in
    // every case.
    return agent_trust::update_ledger([&](agent_trust::Ledger& ledger) { return ledger.revoke(root, hash); });
}

std::vector<agent_pending::PendingApproval> agent_pending()
{
    // Name lookup before "::" ignores functions, so this means the service's namespace and not the
    // function being defined. The same holds in agent_log.
    return agent_pending::list();
}

std::expected<void, agent_pending::PendingError> agent_pending_approve(std::string hash, bool accept_risky)
{
    return agent_pending::approve(hash, accept_risky);
}

void agent_pending_dismiss(std::string hash)
{
    agent_pending::dismiss(hash);
}

std::vector<agent_prompt::Prompt> agent_prompts()
{
    return agent_prompt::list();
}

std::expected<void, agent_prompt::PromptError> agent_prompt_answer(uint64_t id, agent_prompt::Answer answer)
{
    return agent_prompt::answer(id, answer);
}

agent_writes::WriteSettings agent_write_settings()
{
    return agent_policy::AgentPolicy::load().writes;
}

std::expected<void, agent::AgentFileError> agent_set_write_settings(agent_writes::WriteSettings settings)
{
    return agent_policy::update([&](agent_policy::AgentPolicy& policy) {
        // Replaces the settings as a whole without merging, so a caller changing one field must
        // send the others too, as read from agent_write_settings. Bindings and the rest of the
        // policy stay untouched.
        policy.writes = settings;
        return true;
    });
}

std::vector<AgentWriteRuleView> agent_write_rules(std::string root)
{
    std::vector<AgentWriteRuleView> rows;
    // By hash first, so rules of the same millisecond keep that order.
    for (auto& [hash, rule] : agent_writes::rules_for(agent_policy::AgentPolicy::load(), root))
        rows.push_back({ hash, rule.decision, std::move(rule.method), std::move(rule.path), std::move(rule.name),
            rule.decided_at_ms });
    std::stable_sort(rows.begin(), rows.end(),
        [](const auto& a, const auto& b) { return a.decided_at_ms > b.decided_at_ms; });
    return rows;
}

std::expected<void, std::string> agent_write_rule_set(std::string root, std::string path,
    std::optional<std::string> environment, agent_writes::RuleDecision decision)
{
    // Only the error's message travels on, as this command's error type is a plain string.
    auto set = agent_writes::set_rule_for_request(root, path, environment, decision);
    if (!set)
        return std::unexpected(set.error().message());
    return {};
}

std::expected<void, agent::AgentFileError> agent_write_rule_remove(std::string root, std::string hash)
{
    return agent_policy::update(
        [&](agent_policy::AgentPolicy& policy) { return agent_writes::remove_rule(policy, root, hash); });
}

std::vector<agent_log::AgentLogEntry> agent_log(std::optional<uint64_t> limit)
{
    // Clamped while still 64 bits wide, so the cast cannot cut off a large limit: none gives 200,
    // 5000 gives 1000, and 0 stays 0.
    return agent_log::tail(static_cast<size_t>(std::min(limit.value_or(DEFAULT_LOG_ENTRIES), MAX_LOG_ENTRIES)));
}

std::expected<void, agent::AgentFileError> agent_log_clear()
{
    auto cleared = agent_log::clear();
    // Without a data folder there is nothing to clear.
    if (!cleared && cleared.error().code == agent::AgentFileError::Code::NoDataFolder)
        return {};
    return cleared;
}

}

// Counterparts of the QUOLL_CODEC_DECLARE lines in the header. They stand outside the namespace,
// hence the full names.
QUOLL_CODEC_DEFINE(quoll::commands::AgentBindingView);
QUOLL_CODEC_DEFINE(quoll::commands::AgentWriteRuleView);
