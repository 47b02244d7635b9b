/*
 * Loads and updates the user's agent policy, and answers whether a binding lets its secret go to a
 * URL. Loading and updating both turn the file's state into a policy through `interpret`. A
 * missing file gives the ordinary defaults, while one that cannot be used gives the stricter
 * fail-safe write settings.
 */
#include "agent/policy/agent_policy.h"

#include "agent/state_file_internal.h"
#include "codec/codec.h"
#include "store/pointer.h"

#include <algorithm>
#include <cstdio>

namespace quoll::agent_policy {

namespace fs = std::filesystem;

static constexpr std::string_view POLICY_FILE_NAME = "agent-policy.json";

std::vector<Placement> default_placements()
{
    return { Placement::Auth, Placement::Header, Placement::Tls };
}

bool allows(const Binding& binding, const url::Url& target)
{
    return std::ranges::any_of(binding.origins, [&](const OriginPattern& pattern) { return pattern.matches(target); });
}

agent_writes::WriteSettings fail_safe_writes()
{
    return { agent_writes::WhenOpen::Ask, agent_writes::WhenNoPrompt::Deny };
}

std::optional<fs::path> policy_path()
{
    return pointer::app_data_file(POLICY_FILE_NAME);
}

using LoadedPolicy = agent::Interpreted<AgentPolicy>;

// The `true` marks the file to be kept aside, so a later update does not overwrite what the user
// had.
static LoadedPolicy fail_safe_policy()
{
    AgentPolicy policy;
    policy.writes = fail_safe_writes();
    return { std::move(policy), true };
}

static LoadedPolicy interpret(const agent::StateFileText& file, const fs::path& path)
{
    switch (file.status) {
    case agent::StateFileText::Status::Missing:
        // Here the member defaults apply: with nobody to ask, writes are allowed. The fail-safe
        // policy denies them in that case, so the two results must not be merged.
        return {};
    case agent::StateFileText::Status::Unusable:
        return fail_safe_policy();
    case agent::StateFileText::Status::Read:
        break;
    }
    auto policy = codec::from_json_text<AgentPolicy>(file.text);
    if (policy)
        return { std::move(*policy), false };
    std::fprintf(stderr, "agent policy at %s is unreadable (%s); treating it as empty\n", path.c_str(), policy.error().message().c_str());
    return fail_safe_policy();
}

AgentPolicy AgentPolicy::load()
{
    auto path = policy_path();
    if (!path)
        return {};
    return interpret(agent::read_state_file(*path), *path).value;
}

std::expected<void, agent::AgentFileError> update(const std::function<bool(AgentPolicy&)>& change)
{
    auto path = policy_path();
    // The lambda fits the two-argument `interpret` to the one-argument form wanted here; the path
    // is needed only for the message on standard error.
    return agent::update_state_file<AgentPolicy>(
        path, agent::AgentFileError::Code::PolicyNotSaved, [&](const agent::StateFileText& file) { return interpret(file, *path); }, change);
}

std::expected<void, agent::AgentFileError> AgentPolicy::save() const
{
    // Returning true unconditionally forces the write, even when the file already holds an equal
    // policy.
    return update([this](AgentPolicy& current) {
        current = *this;
        return true;
    });
}

}

QUOLL_CODEC_DEFINE(quoll::agent_policy::Binding);
QUOLL_CODEC_DEFINE(quoll::agent_policy::AgentPolicy);
