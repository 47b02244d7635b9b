#pragma once

// Resolution: a saved request combined with the preferences, its folder
// chain, the global variables, the chosen environment, further scopes and the
// caller's overrides into one `HttpRequestSpec`. Variable references in its
// texts stay as written; the engine fills them just before sending
// (`vars::apply_to_spec`). Nothing here writes a file.

#include "model/agent_output.h"
#include "model/request.h"
#include "model/tls.h"
#include "store/files/environment.h"
#include "store/files/folder_settings.h"
#include "store/secrets/secret_error.h"
#include "store/store_error.h"
#include "store/files/stored_request.h"
#include "store/scan/open_workspace.h"
#include "store/files/variable.h"
#include "vars/resolve_scopes.h"
#include "vars/substitute.h"
#include "vars/value_scripts.h"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quoll::resolve {

// Used where neither the request, its folders nor the preferences set a value.
constexpr uint64_t DEFAULT_TIMEOUT_MS = 30'000;
constexpr bool DEFAULT_FOLLOW_REDIRECTS = true;
constexpr uint32_t DEFAULT_MAX_REDIRECTS = model::DEFAULT_MAX_REDIRECTS;

// Values given for one resolution; they win over every definition.
struct Overrides {
    std::map<std::string, std::string> values;
    // Untrusted values (an agent's) may not replace secret variables.
    bool trusted = false;

    // An empty set that may replace secret variables (the command line's).
    [[nodiscard]] static Overrides trusted_set();
    // Each value as an enabled, plain variable.
    [[nodiscard]] store::Variables as_vars() const;
};

// Whether resolution reads secret values now, or leaves secret variables
// empty and keeps their references for a caller that decides later.
enum class SecretReads {
    Now,
    Deferred,
};

struct ResolveOutput {
    model::HttpRequestSpec spec;
    // Secret variables whose values are not in `spec.vars`; filled by redaction.
    std::vector<std::string> withheld_vars;
    model::AgentOutput agent_output;
    // Secret variable name to its secret-store reference.
    std::map<std::string, std::string> secret_refs;
    bool auth_withheld = false; // a vault-held credential was removed from `spec.auth`
    bool tls_withheld = false;  // vault-held TLS secrets will not be used

    // Safe to show and to send without the user's secrets: lists the withheld
    // secret variables, removes every vault-held credential from the
    // authentication and marks the TLS settings so that vault-held keys and
    // passwords are not used. `services` finds the per-host certificate that
    // empty TLS settings would fall back to. Cannot fail.
    [[nodiscard]] ResolveOutput redact_inspected(const vars::SendServices& services) &&;

    // The secret variables' stored values put into `spec.vars` (the empty
    // text where nothing is stored). Authentication, TLS settings, the
    // withheld list and the flags are left as they are. The first secret-store
    // failure drops the whole result.
    [[nodiscard]] std::expected<ResolveOutput, secrets::SecretError> resolve_inspected() &&;
};

// What a caller's scripts may do during resolution: which value scripts are
// trusted and how they run, and whether they see secret values.
struct ScriptPolicy {
    const vars::ValueScripts& scripts;
    vars::ScriptSecrets secrets;
};

enum class ScriptKind {
    PreRequest,
    PostResponse,
};

// Defaults from the preferences, the root's settings, then every folder
// between the root and the request file, outermost first. An empty request
// path gives just the first two. Unreadable settings files count as empty.
[[nodiscard]] std::vector<store::FolderSettings> inheritance_chain(
    const std::filesystem::path& root, const std::filesystem::path& request_path);

// Globals, the chain's folders (not the defaults nor the root's settings:
// the globals stand in the root's place), the environment, the further
// scopes, then the request's own variables.
[[nodiscard]] store::Scopes var_scopes(const std::vector<store::FolderSettings>& chain,
    const std::optional<store::Environment>& environment, const store::Variables& globals,
    const std::vector<store::Variables>& extra, const store::Variables& own);

// The folded map, with "workspaceDir" added as the root's path when no scope
// defines it.
[[nodiscard]] std::expected<vars::VarMap, secrets::SecretError> resolved_vars(
    const std::filesystem::path& root, store::Scopes scopes, const ScriptPolicy& policy);

// Names, in order of first appearance, whose latest enabled definition is
// secret and not a script.
[[nodiscard]] std::vector<std::string> secret_keys(const store::Scopes& scopes);

// The winning definitions that are secret, not scripts, and stored under a
// reference: name to reference.
[[nodiscard]] std::map<std::string, std::string> secret_references(const store::Scopes& scopes);

// Inherited headers in the order their names (Unicode lower-cased) were first
// met, each with its deepest definition; then the request's own headers as
// saved. A request header, even a disabled one, hides every inherited header
// of its name.
[[nodiscard]] model::KeyValues effective_headers(
    const store::StoredRequest& request, const std::vector<store::FolderSettings>& chain);

// The chain's scripts, root first, then the request's own; blank ones dropped,
// the rest joined with a line feed.
[[nodiscard]] std::string effective_scripts(
    const store::StoredRequest& request, const std::vector<store::FolderSettings>& chain, ScriptKind kind);

// Where a request lives and what it resolves against, besides itself.
struct ResolveSources {
    std::filesystem::path root;
    // The request file; empty for a request not saved yet, which gets only
    // the preferences and the root's settings.
    std::filesystem::path request_path;
    std::optional<store::Environment> environment;
    store::Variables globals;
    // Further scopes, between the environment and the request's own variables.
    std::vector<store::Variables> extra;
};

// Fails with "cannot override secret variable(s): {}" when untrusted overrides
// name secret variables, and with the secret store's error when a secret
// cannot be read (never with `SecretReads::Deferred`).
[[nodiscard]] std::expected<ResolveOutput, store::StoreError> spec_for_with(const ResolveSources& sources,
    const store::StoredRequest& request, const std::optional<Overrides>& overrides, SecretReads reads,
    const ScriptPolicy& policy);

// Opens the workspace, then resolves as `spec_for_opened` does.
[[nodiscard]] std::expected<ResolveOutput, store::StoreError> spec_for_saved(const std::filesystem::path& root,
    const std::filesystem::path& request_path, const std::optional<std::string>& environment_name,
    const std::optional<Overrides>& overrides, SecretReads reads);

// Reads the request file and picks the environment of `workspace` (opened at
// `root`) by its exact name ("environment not found: {}" otherwise), then
// resolves with a trust store that trusts no script and scripts kept from
// secrets. One opened workspace serves every resolution of a run.
[[nodiscard]] std::expected<ResolveOutput, store::StoreError> spec_for_opened(const std::filesystem::path& root,
    const store::Workspace& workspace, const std::filesystem::path& request_path,
    const std::optional<std::string>& environment_name, const std::optional<Overrides>& overrides, SecretReads reads);

// The TLS settings a request will use, for display: its own, or when they are
// empty the per-host settings registered for its substituted URL (all empty
// when none); paths substituted, key and password read from the secret store.
// `own` is the request's own variables.
[[nodiscard]] std::expected<model::TlsConfig, store::StoreError> tls_for(const ResolveSources& sources,
    const std::string& url, const model::TlsConfig& tls, const store::Variables& own, const ScriptPolicy& policy,
    const vars::SendServices& services);

// A copy of `tls` with `withhold_vault_secrets` set, and whether a vault-held
// key or password is thereby withheld from the settings that would be used.
struct WithheldTls {
    model::TlsConfig tls;
    bool withheld = false;
};
[[nodiscard]] WithheldTls withhold_tls(const model::TlsConfig& tls, const std::string& url, const vars::VarMap& vars,
    const vars::SendServices& services);

}
