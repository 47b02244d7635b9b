/*
 * Judges an agent's request by resolving it, finding the secrets it uses, hashing its shape and
 * collecting the reasons it may not go ahead. `evaluate_resolved` does the resolving, twice when
 * there are overrides, and passes the results to `evaluate`, which fills one `Evaluation` step by
 * step. Later steps read what earlier ones stored, so their order matters.
 */
#include "agent/policy/evaluate.h"

#include "agent/policy/secret_scan.h"
#include "agent/policy/target_url.h"
#include "engine/send_services.h"

namespace quoll::agent_policy {

// Label and origin text of the one violation of secrets bound for a URL that
// does not parse: the policy cannot be checked against it.
static constexpr std::string_view UNPARSEABLE_LABEL = "the request";
static constexpr std::string_view UNPARSEABLE_ORIGIN = "an unparseable URL";

// Reads the uses, target, shape hash and output settings from a partly filled evaluation, so those
// four must be set before the call. Without secrets the origin rules are not consulted, and a
// request that captures nothing either has no violations.
static std::vector<Violation> violations_of(const std::filesystem::path& root, const Evaluation& evaluation,
    const AgentPolicy& policy, const agent_trust::Ledger& ledger)
{
    std::vector<Violation> violations;
    if (evaluation.uses.empty()) {
        // Values saved from a response go into the user's environment, so a
        // request that captures needs the user's approval too.
        if (!evaluation.output.capture.empty() && !ledger.is_approved(root, evaluation.shape_hash))
            violations.push_back(Violation::not_approved());
        return violations;
    }
    if (evaluation.target)
        violations = check(policy, evaluation.uses, *evaluation.target);
    else
        violations.push_back(
            Violation::origin_not_allowed(std::string(UNPARSEABLE_LABEL), std::string(UNPARSEABLE_ORIGIN)));
    // Approval is checked whatever the origin check found, so one request can report both a
    // forbidden origin and a missing approval.
    if (!ledger.is_approved(root, evaluation.shape_hash))
        violations.push_back(Violation::not_approved());
    return violations;
}

Evaluation evaluate(const std::filesystem::path& root, resolve::ResolveOutput resolved,
    const resolve::ResolveOutput* without, const std::map<std::string, std::string>& overrides,
    const AgentPolicy& policy, const agent_trust::Ledger& ledger, const vars::SendServices& services)
{
    Evaluation evaluation;
    // A reference into `resolved`, not a copy: it is valid only until `resolved` is moved into the
    // evaluation at the end.
    const model::HttpRequestSpec& request = resolved.spec;
    if (auto target = target_url(request))
        evaluation.target = std::move(*target);
    evaluation.uses = secret_uses(request, resolved.secret_refs, services);
    // The hash covers the uses as well as the request, so it can only be computed once they are
    // known.
    evaluation.shape_hash = agent_trust::shape_hash(request, evaluation.uses, resolved.agent_output);
    // The check compares the request with and without the overrides, so it is skipped when either
    // the overrides or the second resolution is absent.
    if (!overrides.empty() && without)
        evaluation.override_refusal = check_overrides(request, without->spec, overrides);
    evaluation.output = resolved.agent_output;
    evaluation.violations = violations_of(root, evaluation, policy, ledger);
    evaluation.preview = preview(request, evaluation.target);
    if (evaluation.target)
        evaluation.origin = origin_of(*evaluation.target);
    // Must stay the last step, because `request` and the output settings above are read from
    // `resolved`.
    evaluation.resolved = std::move(resolved);
    return evaluation;
}

static std::expected<resolve::ResolveOutput, store::StoreError> resolve_for_agent(const std::filesystem::path& root,
    const std::filesystem::path& request_path, const std::optional<std::string>& environment,
    const std::map<std::string, std::string>& overrides)
{
    // An agent's values are never trusted to replace a secret, and secret
    // values are read only once the request may really send them.
    resolve::Overrides agent_values { overrides, false };
    return resolve::spec_for_saved(root, request_path, environment, agent_values, resolve::SecretReads::Deferred);
}

std::expected<Evaluation, store::StoreError> evaluate_resolved(const std::filesystem::path& root,
    const std::filesystem::path& request_path, const std::optional<std::string>& environment,
    const std::map<std::string, std::string>& overrides, const AgentPolicy& policy, const agent_trust::Ledger& ledger)
{
    auto resolved = resolve_for_agent(root, request_path, environment, overrides);
    if (!resolved)
        return std::unexpected(std::move(resolved.error()));
    std::optional<resolve::ResolveOutput> without;
    if (!overrides.empty()) {
        // Resolved with the same environment, so that the overrides are the only intended
        // difference between the two results.
        auto plain = resolve_for_agent(root, request_path, environment, {});
        if (!plain)
            return std::unexpected(std::move(plain.error()));
        without = std::move(*plain);
    }
    return evaluate(root, std::move(*resolved), without ? &*without : nullptr, overrides, policy, ledger,
        engine::send_services());
}

}
