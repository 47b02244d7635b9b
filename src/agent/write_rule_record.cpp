/*
 * Saves an allow or deny decision for a request's shape in the agent policy. set_rule_for_request
 * starts from a path: it finds the file, checks that it lies inside the workspace, evaluates it to
 * get the shape hash and the method, and hands these to remember_rule. That function can also be
 * called directly by a caller that already has the hash. Each step that fails ends the work with
 * its own error code, before anything is saved.
 */
#include "agent/write_rule_record.h"

#include "agent/policy/evaluate.h"
#include "agent/write_decision.h"
#include "store/files/stored_request.h"
#include "store/files/yaml_file.h"
#include "store/workspace_guard.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace quoll::agent_writes {

namespace fs = std::filesystem;

std::string saved_name(const fs::path& request_file)
{
    auto request = store::read_yaml<store::StoredRequest>(fs::path(utf8::to_valid(request_file.native())));
    return request ? request->name : std::string();
}

std::expected<void, agent::AgentFileError> remember_rule(const fs::path& root, const std::string& shape_hash,
    RuleDecision decision, std::string path, const fs::path& request_file, std::string method)
{
    // The name and the time are taken before the policy update starts, so the update itself only
    // files a finished rule.
    WriteRule rule { decision, std::move(path), saved_name(request_file), std::move(method), util::system_clock().unix_ms() };
    return agent_policy::update([&](agent_policy::AgentPolicy& policy) {
        set_rule(policy, root, shape_hash, rule);
        // Reports a change even for a repeated decision, since the rule carries a new time.
        return true;
    });
}

std::string RuleSetError::message() const
{
    switch (code) {
    case Code::NotFound:
        return "request not found: " + path;
    case Code::OutsideWorkspace:
        return "that request is outside the workspace";
    case Code::NotEvaluated:
        return store ? store->message() : std::string();
    case Code::NotSaved:
        return file ? file->message() : std::string();
    }
    std::unreachable();
}

std::expected<void, RuleSetError> set_rule_for_request(const fs::path& root, const std::string& path,
    const std::optional<std::string>& environment, RuleDecision decision)
{
    // Both must exist: a rule for a request that is not there decides nothing.
    std::error_code failed;
    // fs::canonical fails on a path that doesn't exist and resolves ".." and symbolic links, so
    // the check below sees where the file really lies.
    fs::path canonical_root = fs::canonical(root, failed);
    fs::path request_file;
    // Skipped once the root has failed, because a second call that succeeds would clear the error.
    // An absolute `path` replaces `root` in the join.
    if (!failed)
        request_file = fs::canonical(root / path, failed);
    if (failed)
        return std::unexpected(RuleSetError { RuleSetError::Code::NotFound, path, {}, {} });
    workspace::WorkspaceGuard guard;
    guard.set(canonical_root);
    if (!guard.ensure_inside(request_file))
        return std::unexpected(RuleSetError { RuleSetError::Code::OutsideWorkspace, {}, {}, {} });

    // The rule is filed under the hash of the request as it stands now. An edit that changes the
    // shape gives another hash, which this rule doesn't answer for.
    auto evaluation = agent_policy::evaluate_resolved(root, request_file, environment, {},
        agent_policy::AgentPolicy::load(), agent_trust::Ledger::load());
    if (!evaluation)
        return std::unexpected(RuleSetError { RuleSetError::Code::NotEvaluated, {}, std::move(evaluation.error()), {} });
    // The rule keeps the path as the caller gave it, while its name is read from the resolved
    // file.
    auto saved = remember_rule(root, evaluation->shape_hash, decision, path, request_file, evaluation->preview.method);
    if (!saved)
        return std::unexpected(RuleSetError { RuleSetError::Code::NotSaved, {}, {}, saved.error() });
    return {};
}

}
