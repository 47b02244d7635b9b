#pragma once

// The judgement of one agent request before it is sent: the request resolved
// with the agent's overrides, the secrets it would send and where, its shape
// hash, whether the overrides would move it, the violations of the agent
// policy and the approval ledger, and the preview the user is shown. Data
// only: the caller decides whether to send with or without the secrets,
// queue an approval, ask, or refuse. Nothing is written.

#include "agent/policy/agent_policy.h"
#include "agent/agent_trust.h"
#include "agent/policy/policy_check.h"
#include "agent/policy/preview.h"
#include "agent/policy/secret_use.h"
#include "model/agent_output.h"
#include "store/store_error.h"
#include "url/url.h"
#include "vars/resolve.h"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quoll::agent_policy {

struct Evaluation {
    std::vector<SecretUse> uses;       // in discovery order
    std::vector<Violation> violations; // empty: secrets may be sent and captured values saved
    std::string shape_hash;
    RequestPreview preview;
    model::AgentOutput output;                   // the saved request's agent output settings
    std::optional<std::string> origin;           // of `target`
    std::optional<url::Url> target;              // none when the URL does not parse
    std::optional<std::string> override_refusal; // set when the overrides would move the request
    // With the overrides, secret values not read: this is also what the
    // engine must be given (after filling in or redacting the secrets), so
    // the URL judged here is the URL that is sent.
    resolve::ResolveOutput resolved;
};

// Resolves the saved request at `request_path` (absolute) as an agent's
// request: untrusted overrides (naming a secret variable fails) and secret
// values left unread. Fails only when that resolution fails, or the second
// one without overrides that the override check needs; an unparseable
// target URL is a violation when secrets are involved, never an error.
[[nodiscard]] std::expected<Evaluation, store::StoreError> evaluate_resolved(const std::filesystem::path& root,
    const std::filesystem::path& request_path, const std::optional<std::string>& environment,
    const std::map<std::string, std::string>& overrides, const AgentPolicy& policy, const agent_trust::Ledger& ledger);

// The steps after resolution, for a request already resolved (`resolved`)
// and, when there were overrides, resolved again without them (`without`).
// `services` finds the per-host TLS settings that empty ones fall back to.
[[nodiscard]] Evaluation evaluate(const std::filesystem::path& root, resolve::ResolveOutput resolved,
    const resolve::ResolveOutput* without, const std::map<std::string, std::string>& overrides,
    const AgentPolicy& policy, const agent_trust::Ledger& ledger, const vars::SendServices& services);

}
