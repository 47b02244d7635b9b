#pragma once

// The bodies of the request resolution and execution commands: the window's
// road from the request in the editor to a response (`build_spec`,
// `execute_request`, `cancel_request`), the editor's previews, and the
// variable audit. What is the command table's own is leaving out every
// script the user has not enabled, and the cancellation of sends by id.

#include "engine/engine_error.h"
#include "engine/script/script_sandbox.h"
#include "engine/script/script_secrets.h"
#include "engine/script/script_trust.h"
#include "model/audit.h"
#include "model/command_records.h"
#include "model/request.h"
#include "model/response.h"
#include "model/tls.h"
#include "store/files/environment.h"
#include "store/files/stored_request.h"
#include "store/files/variable.h"
#include "store/store_error.h"
#include "store/workspace_guard.h"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::commands {

// The note added to a response for a script left out, with "Pre-request" or
// "Post-response" in place of the braces.
inline constexpr std::string_view SCRIPT_NOT_ENABLED_NOTE
    = "\u26a0 {} script was not run \u2014 it hasn't been enabled. Review it and enable it to run, or delete it if "
      "you don't trust it.";

// `root` and, when not empty, `path` pass the guard; the request is resolved
// against the workspace's settings with the secrets filled in and the value
// scripts the user trusts evaluated.
[[nodiscard]] std::expected<model::HttpRequestSpec, store::StoreError> build_spec(workspace::WorkspaceGuard& guard,
    script_trust::ScriptTrust& trust, script_secrets::ScriptSecrets& script_secrets, std::string root,
    std::string path, store::StoredRequest request, std::optional<store::Environment> env, store::Variables globals,
    std::vector<store::Variables> extra);
[[nodiscard]] std::expected<model::TlsConfig, store::StoreError> resolve_tls(workspace::WorkspaceGuard& guard,
    script_trust::ScriptTrust& trust, script_secrets::ScriptSecrets& script_secrets, std::string root,
    std::string path, std::string target, model::TlsConfig tls, std::optional<store::Environment> env,
    store::Variables globals, store::Variables local);
[[nodiscard]] std::vector<std::string> substitute_vars(std::vector<std::string> texts,
    std::map<std::string, std::string> vars);
[[nodiscard]] std::expected<std::map<std::string, std::string>, store::StoreError> resolve_vars(
    script_trust::ScriptTrust& trust, script_secrets::ScriptSecrets& script_secrets,
    std::vector<store::Variables> scopes);
// The expression's value within the value-script limits; the error is the evaluator's message.
[[nodiscard]] std::expected<std::string, scripting::ScriptError> eval_value(std::string expr,
    std::map<std::string, std::string> vars);
[[nodiscard]] model::RenderedRequest render_request(model::HttpRequestSpec spec);

// Sends `spec` with every untrusted script emptied, noting each one left out
// at the end of the response's log. With a request id the send can be
// cancelled by `cancel_request` until it ends; its entry is removed then,
// unless a newer send took the id over.
[[nodiscard]] std::expected<model::HttpResponseData, engine::EngineError> execute_request(
    script_trust::ScriptTrust& trust, script_secrets::ScriptSecrets& script_secrets, model::HttpRequestSpec spec,
    std::optional<std::string> request_id);
// Fires the send registered under the id; an unknown id does nothing.
void cancel_request(std::string request_id);

[[nodiscard]] std::expected<model::AuditReport, store::StoreError> audit_variables(workspace::WorkspaceGuard& guard,
    std::string workspace_root, std::optional<std::string> env_id);
[[nodiscard]] std::expected<void, store::StoreError> remove_unset_variables(workspace::WorkspaceGuard& guard,
    std::string workspace_root, std::optional<std::string> env_id);
[[nodiscard]] std::expected<void, store::StoreError> remove_unused_variables(workspace::WorkspaceGuard& guard,
    std::string workspace_root, std::optional<std::string> env_id);

}
