/*
 * Turns an edited request into a sendable spec and sends it. The caller carries the spec from
 * build_spec to execute_request, and script trust is applied at both steps: to value scripts while
 * variables are resolved, and to the pre-request and post-response scripts just before sending.
 * Commands that take a workspace folder have it checked by the guard first and then work on the
 * checked path. The previews work only on the values passed in.
 */
#include "commands/request_commands.h"

#include "commands/guarded_internal.h"
#include "engine/execute.h"
#include "engine/http/cancellation.h"
#include "engine/render.h"
#include "engine/script/script_sandbox.h"
#include "engine/script/value_scripts.h"
#include "engine/send_services.h"
#include "vars/audit.h"
#include "vars/resolve.h"
#include "vars/resolve_scopes.h"
#include "vars/substitute.h"

#include <filesystem>

namespace quoll::commands {

namespace fs = std::filesystem;

// Asked anew by each command that needs it, so a changed setting counts from the next command on.
static vars::ScriptSecrets script_secrets_of(const script_secrets::ScriptSecrets& script_secrets)
{
    return script_secrets.is_allowed() ? vars::ScriptSecrets::Readable : vars::ScriptSecrets::Hidden;
}

// The root, and the request's path unless it is empty (an unsaved request
// gets only the workspace's own settings), as the guard checked them.
static std::expected<std::pair<fs::path, fs::path>, store::StoreError> guarded_location(
    const workspace::WorkspaceGuard& guard, const std::string& root, const std::string& path)
{
    auto checked_root = guard.ensure_inside(root);
    if (!checked_root)
        return std::unexpected(checked_root.error());
    // An empty path is not put to the guard; it goes on as an empty path, which marks the request
    // as unsaved.
    if (path.empty())
        return std::pair { *checked_root, fs::path() };
    return on_guarded(guard, path, [&](const fs::path& checked_path) {
        return std::pair { *checked_root, checked_path };
    });
}

std::expected<model::HttpRequestSpec, store::StoreError> build_spec(workspace::WorkspaceGuard& guard,
    script_trust::ScriptTrust& trust, script_secrets::ScriptSecrets& script_secrets, std::string root,
    std::string path, store::StoredRequest request, std::optional<store::Environment> env, store::Variables globals,
    std::vector<store::Variables> extra)
{
    // Nothing is resolved until both places have passed, so a refused folder ends the command
    // before the request is looked at.
    auto location = guarded_location(guard, root, path);
    if (!location)
        return std::unexpected(location.error());
    auto scripts = engine::value_scripts(trust);
    resolve::ScriptPolicy policy { scripts, script_secrets_of(script_secrets) };
    resolve::ResolveSources sources { location->first, location->second, std::move(env), std::move(globals),
        std::move(extra) };
    auto resolved = resolve::spec_for_with(sources, request, std::nullopt, resolve::SecretReads::Now, policy);
    if (!resolved)
        return std::unexpected(resolved.error());
    // Only the spec leaves this function; whatever else the resolver returned is dropped.
    return std::move(resolved->spec);
}

std::expected<model::TlsConfig, store::StoreError> resolve_tls(workspace::WorkspaceGuard& guard,
    script_trust::ScriptTrust& trust, script_secrets::ScriptSecrets& script_secrets, std::string root,
    std::string path, std::string target, model::TlsConfig tls, std::optional<store::Environment> env,
    store::Variables globals, store::Variables local)
{
    auto location = guarded_location(guard, root, path);
    if (!location)
        return std::unexpected(location.error());
    auto scripts = engine::value_scripts(trust);
    resolve::ScriptPolicy policy { scripts, script_secrets_of(script_secrets) };
    // The extra scopes stay empty here, because the local variables are handed to the resolver as
    // an argument of their own.
    resolve::ResolveSources sources { location->first, location->second, std::move(env), std::move(globals), {} };
    return resolve::tls_for(sources, target, tls, local, policy, engine::send_services());
}

std::vector<std::string> substitute_vars(std::vector<std::string> texts, std::map<std::string, std::string> vars)
{
    // The texts are replaced in place, so the answer has the same length and order as the input
    // and the caller can match them by index.
    for (auto& text : texts)
        text = vars::substitute(text, vars);
    return texts;
}

std::expected<std::map<std::string, std::string>, store::StoreError> resolve_vars(script_trust::ScriptTrust& trust,
    script_secrets::ScriptSecrets& script_secrets, std::vector<store::Variables> scopes)
{
    auto folded = store::resolve_scopes(std::move(scopes), engine::value_scripts(trust), script_secrets_of(script_secrets));
    // Folding fails with a secret error, which is wrapped so that this command reports store
    // errors like the other resolving ones.
    if (!folded)
        return std::unexpected(store::StoreError::from_secret(folded.error()));
    return std::move(*folded);
}

std::expected<std::string, scripting::ScriptError> eval_value(std::string expr, std::map<std::string, std::string> vars)
{
    return scripting::eval_value(expr, vars, scripting::VALUE_SCRIPT_TIME_LIMIT_MS);
}

model::RenderedRequest render_request(model::HttpRequestSpec spec)
{
    return engine::render(std::move(spec));
}

static std::string not_enabled_note(std::string_view label)
{
    std::string note(SCRIPT_NOT_ENABLED_NOTE);
    // The 2 is the length of the braces, so "Pre-request" gives "Pre-request script was not run".
    // The note text must keep its braces: without them find returns npos and replace throws.
    note.replace(note.find("{}"), 2, label);
    return note;
}

std::expected<model::HttpResponseData, engine::EngineError> execute_request(script_trust::ScriptTrust& trust,
    script_secrets::ScriptSecrets& script_secrets, model::HttpRequestSpec spec, std::optional<std::string> request_id)
{
    // The text judged is the one this call carries: a script edited since it
    // was enabled is left out.
    std::vector<std::string_view> skipped;
    // The two scripts are judged separately, so one can run while the other is left out. Clearing
    // the text before the spec is moved into the engine is what keeps the script from running.
    if (!trust.is_trusted(spec.pre_script)) {
        spec.pre_script.clear();
        skipped.push_back("Pre-request");
    }
    if (!trust.is_trusted(spec.post_script)) {
        spec.post_script.clear();
        skipped.push_back("Post-response");
    }
    vars::ScriptSecrets secrets_for_scripts = script_secrets_of(script_secrets);

    std::expected<model::HttpResponseData, engine::EngineError> outcome;
    if (request_id) {
        // Registered before the send starts, so a cancel can find it from the beginning. The token
        // tells registrations under one id apart: if a second send takes over id "a" while the
        // first still runs, the first one's unregistering leaves the second's entry in place.
        engine::CancelToken token = engine::register_cancel(*request_id);
        outcome = engine::execute_redacting(std::move(spec), secrets_for_scripts, token);
        engine::unregister_cancel(*request_id, token);
    } else {
        // Without an id nothing is registered, so cancel_request has no way to reach this send.
        outcome = engine::execute_redacting(std::move(spec), secrets_for_scripts);
    }
    // The notes live in the response's log, so a failed send returns its error without them.
    if (!outcome)
        return outcome;
    // Added after the engine has finished, which puts the notes behind the log lines of the send,
    // pre-request before post-response.
    for (auto label : skipped)
        outcome->logs.push_back(not_enabled_note(label));
    return outcome;
}

void cancel_request(std::string request_id)
{
    engine::cancel(request_id);
}

std::expected<model::AuditReport, store::StoreError> audit_variables(workspace::WorkspaceGuard& guard,
    std::string workspace_root, std::optional<std::string> env_id)
{
    // The callback uses the checked root it is given, not the workspace_root text; the two
    // removals below keep to the same rule, which matters more there because they change the
    // workspace.
    return on_guarded(guard, workspace_root, [&](const fs::path& root) {
        return audit::audit_variables(root, env_id);
    });
}

std::expected<void, store::StoreError> remove_unset_variables(workspace::WorkspaceGuard& guard,
    std::string workspace_root, std::optional<std::string> env_id)
{
    return on_guarded(guard, workspace_root, [&](const fs::path& root) {
        return audit::remove_unset_variables(root, env_id);
    });
}

std::expected<void, store::StoreError> remove_unused_variables(workspace::WorkspaceGuard& guard,
    std::string workspace_root, std::optional<std::string> env_id)
{
    return on_guarded(guard, workspace_root, [&](const fs::path& root) {
        return audit::remove_unused_variables(root, env_id);
    });
}

}
