/*
 * Decides whether an agent's request may run, and looks up and edits the remembered rules in a
 * policy held in memory. Rules sit in two levels, the workspace key and then the shape hash, and
 * each lookup or change derives the first from agent_trust::root_key, so a rule is found again
 * under the key it was filed with. decide tries the method, the rule, the session and the settings
 * in turn, and the first that answers ends it.
 */
#include "agent/write_decision.h"

#include "agent/agent_trust.h"

namespace quoll::agent_writes {

static bool equals_ascii_upper(std::string_view text, std::string_view upper)
{
    // Equal lengths keep the index into `upper` in range below, and already rule out "GET ".
    if (text.size() != upper.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only `text` is folded, so `upper` must be passed in capitals: "gEt" matches "GET". Bytes
        // outside a to z are compared as they are, whatever the locale.
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

bool is_write(std::string_view method)
{
    // Methods that aren't listed here count as writes, PROPFIND among them, even if the server
    // only reads for them.
    return !equals_ascii_upper(method, "GET") && !equals_ascii_upper(method, "HEAD")
        && !equals_ascii_upper(method, "OPTIONS");
}

std::optional<WriteRule> rule_for(const agent_policy::AgentPolicy& policy, const std::filesystem::path& root,
    std::string_view shape_hash)
{
    auto workspace = policy.write_rules.find(agent_trust::root_key(root));
    if (workspace == policy.write_rules.end())
        return std::nullopt;
    auto rule = workspace->second.find(std::string(shape_hash));
    if (rule == workspace->second.end())
        return std::nullopt;
    return rule->second;
}

std::map<std::string, WriteRule> rules_for(const agent_policy::AgentPolicy& policy, const std::filesystem::path& root)
{
    auto workspace = policy.write_rules.find(agent_trust::root_key(root));
    if (workspace == policy.write_rules.end())
        return {};
    return workspace->second;
}

void set_rule(agent_policy::AgentPolicy& policy, const std::filesystem::path& root, const std::string& shape_hash,
    WriteRule rule)
{
    // The subscript creates the workspace's entry when this is its first rule.
    policy.write_rules[agent_trust::root_key(root)].insert_or_assign(shape_hash, std::move(rule));
}

bool remove_rule(agent_policy::AgentPolicy& policy, const std::filesystem::path& root, std::string_view shape_hash)
{
    auto workspace = policy.write_rules.find(agent_trust::root_key(root));
    if (workspace == policy.write_rules.end())
        return false;
    // The result is kept before the workspace entry may be erased, which would leave the iterator
    // invalid.
    bool removed = workspace->second.erase(std::string(shape_hash)) > 0;
    // A workspace key never stays with no rules under it.
    if (workspace->second.empty())
        policy.write_rules.erase(workspace);
    return removed;
}

static WriteVerdict by_open_setting(WhenOpen setting)
{
    switch (setting) {
    case WhenOpen::Ask:
        return Ask {};
    case WhenOpen::Allow:
        return Allowed { AllowedBy::Setting };
    case WhenOpen::Deny:
        return Refused { std::string(REFUSED_WHEN_OPEN) };
    }
    // The switch returns for each enumerator. A value outside the enum would reach this point,
    // which is undefined behaviour, so a new enumerator needs its own case.
    std::unreachable();
}

static WriteVerdict by_headless_setting(WhenNoPrompt setting)
{
    switch (setting) {
    case WhenNoPrompt::Allow:
        return Allowed { AllowedBy::Setting };
    case WhenNoPrompt::AllowListed:
        // An allow rule would have answered already.
        return Refused { std::string(REFUSED_UNLISTED) };
    case WhenNoPrompt::Deny:
        return Refused { std::string(REFUSED_WITHOUT_PROMPT) };
    }
    std::unreachable();
}

WriteVerdict decide(const agent_policy::AgentPolicy& policy, const std::filesystem::path& root,
    std::string_view shape_hash, std::string_view method, bool in_session, CanPrompt can_prompt)
{
    // Tested before the rules, so even a deny rule filed for a GET request has no effect.
    if (!is_write(method))
        return NotWrite {};
    if (auto rule = rule_for(policy, root, shape_hash)) {
        switch (rule->decision) {
        case RuleDecision::Deny:
            return Refused { std::string(REFUSED_BY_RULE) };
        case RuleDecision::Allow:
            return Allowed { AllowedBy::Rule };
        }
    }
    // Comes before the settings, so a shape allowed for this session runs even when `when_open` is
    // Deny.
    if (in_session)
        return Allowed { AllowedBy::ThisSession };
    // For example, a POST with no rule and no session allowance, while nobody can be asked and the
    // setting is AllowListed, ends as Refused with REFUSED_UNLISTED.
    switch (can_prompt) {
    case CanPrompt::Yes:
        return by_open_setting(policy.writes.when_open);
    case CanPrompt::No:
        return by_headless_setting(policy.writes.when_no_prompt);
    }
    std::unreachable();
}

}
