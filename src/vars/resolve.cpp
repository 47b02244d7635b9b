/*
 * Turns a stored request and its surroundings into a specification with variables, authentication,
 * headers, scripts and limits filled in. `spec_for_saved` opens the workspace, `spec_for_opened`
 * reads the request and picks the environment, and both end in `spec_for_with`, which does the
 * resolving. Variables travel as a list of scopes from outermost to innermost, where a later
 * definition replaces an earlier one. Override checks and the lists of secrets are taken from the
 * scopes before these are changed and folded into one map. `tls_for` folds variables the same way
 * but yields just the TLS settings.
 */
#include "vars/resolve.h"

#include "store/scan/open_workspace.h"
#include "store/files/yaml_file.h"

#include <algorithm>
#include <cassert>
#include <type_traits>
#include <unordered_map>

namespace quoll::resolve {

// The name the workspace root's path goes by unless a scope defines it.
static constexpr std::string_view WORKSPACE_DIR_VARIABLE = "workspaceDir";

Overrides Overrides::trusted_set()
{
    return Overrides { {}, true };
}

store::Variables Overrides::as_vars() const
{
    store::Variables variables;
    variables.reserve(values.size());
    for (const auto& [name, value] : values)
        variables.push_back(store::Variable { name, value, true, false, false, {} });
    return variables;
}

// The order of the scopes sets their precedence: globals, folders from the outside in,
// environment, extra scopes, then the request's own variables. A chain of defaults, root and
// folders A and B with one extra scope gives six: globals, A, B, environment, extra, own. An
// environment therefore wins over every folder. Without one, an empty scope takes its place and
// defines nothing.
store::Scopes var_scopes(const std::vector<store::FolderSettings>& chain,
    const std::optional<store::Environment>& environment, const store::Variables& globals,
    const std::vector<store::Variables>& extra, const store::Variables& own)
{
    // The first two entries, the defaults and the root's settings, have no
    // scope of their own.
    constexpr size_t ENTRIES_WITHOUT_SCOPE = 2;
    store::Scopes scopes;
    scopes.reserve(chain.size() + extra.size() + 2);
    scopes.push_back(globals);
    for (size_t i = ENTRIES_WITHOUT_SCOPE; i < chain.size(); ++i)
        scopes.push_back(chain[i].variables);
    scopes.push_back(environment ? environment->variables : store::Variables {});
    scopes.insert(scopes.end(), extra.begin(), extra.end());
    scopes.push_back(own);
    return scopes;
}

std::expected<vars::VarMap, secrets::SecretError> resolved_vars(
    const std::filesystem::path& root, store::Scopes scopes, const ScriptPolicy& policy)
{
    auto folded = store::resolve_scopes(std::move(scopes), policy.scripts, policy.secrets);
    if (!folded)
        return std::unexpected(std::move(folded.error()));
    // Added after the folding and only when the name is still free, so a variable of the same name
    // in any scope wins over the root's path.
    folded->try_emplace(std::string(WORKSPACE_DIR_VARIABLE), store::display_path(root));
    return folded;
}

static bool counts_as_definition(const store::Variable& variable)
{
    // A disabled or nameless variable is passed over entirely: it neither defines a name nor hides
    // an outer definition of it.
    return variable.enabled && !variable.key.empty();
}

static bool is_stored_secret(const store::Variable& variable)
{
    // A variable marked as both secret and script does not count here, so it is neither listed as
    // a secret nor cleared by `forget_secret_values`.
    return variable.secret && !variable.script;
}

// Names whose last definition is a stored secret, in the order the names first appear. If globals
// hold a secret `token` and a folder defines a plain `token`, the flag goes from true to false and
// the name is left out; the other way round it is listed.
std::vector<std::string> secret_keys(const store::Scopes& scopes)
{
    std::vector<std::string> order;
    std::unordered_map<std::string, bool> latest_is_secret;
    for (const auto& scope : scopes) {
        for (const auto& variable : scope) {
            if (!counts_as_definition(variable))
                continue;
            auto [found, inserted] = latest_is_secret.try_emplace(variable.key, false);
            if (inserted)
                order.push_back(variable.key);
            found->second = is_stored_secret(variable);
        }
    }
    std::erase_if(order, [&](const std::string& name) { return !latest_is_secret.at(name); });
    return order;
}

std::map<std::string, std::string> secret_references(const store::Scopes& scopes)
{
    // The pointers lead into `scopes`, which must stay unchanged until the references are copied
    // out below. A winner without a reference is skipped, even if an outer definition had one.
    std::unordered_map<std::string, const store::Variable*> winners;
    for (const auto& scope : scopes)
        for (const auto& variable : scope)
            if (counts_as_definition(variable))
                winners[variable.key] = &variable;
    std::map<std::string, std::string> references;
    for (const auto& [name, variable] : winners)
        if (is_stored_secret(*variable) && !variable->reference.empty())
            references.emplace(name, variable->reference);
    return references;
}

// Untrusted values must not replace what the user keeps secret.
static std::expected<void, store::StoreError> check_overrides(const Overrides& overrides, const store::Scopes& scopes)
{
    if (overrides.trusted)
        return {};
    auto secret_names = secret_keys(scopes);
    std::vector<std::string> refused;
    for (const auto& name : secret_names)
        if (overrides.values.contains(name))
            refused.push_back(name);
    if (refused.empty())
        return {};
    // Sorted so that the message does not depend on scope order: `token` and `apiKey` always read
    // "apiKey, token". One refused name fails the whole call.
    std::sort(refused.begin(), refused.end());
    std::string list;
    for (const auto& name : refused)
        list += (list.empty() ? "" : ", ") + name;
    return std::unexpected(store::StoreError::message_text("cannot override secret variable(s): " + list));
}

// The folding then reads nothing from the secret store.
static void forget_secret_values(store::Scopes& scopes)
{
    for (auto& scope : scopes) {
        for (auto& variable : scope) {
            if (!is_stored_secret(variable))
                continue;
            // Clears each stored secret, including those an inner scope hides. The variable itself
            // stays in its scope with its flags. This must follow `secret_references`, which would
            // otherwise find no references to collect.
            variable.value.clear();
            variable.reference.clear();
        }
    }
}

static bool is_inherit(const model::Auth& auth)
{
    return std::holds_alternative<model::InheritAuth>(auth);
}

static model::Auth effective_auth(const store::StoredRequest& request, const std::vector<store::FolderSettings>& chain)
{
    if (!is_inherit(request.auth))
        return request.auth;
    // The chain runs from the outermost entry to the innermost, so walking it backwards finds the
    // nearest folder first. An explicit `NoAuth` is not `InheritAuth`: it ends the search and
    // shuts out whatever the outer folders set.
    for (auto entry = chain.rbegin(); entry != chain.rend(); ++entry)
        if (!is_inherit(entry->auth))
            return entry->auth;
    return model::NoAuth {};
}

// The request's own value, else the innermost entry's; the defaults entry
// sets every one of them, so a value is always found.
template <class T>
static T inherited_setting(const std::optional<T>& own, const std::vector<store::FolderSettings>& chain,
    std::optional<T> store::FolderSettings::*member)
{
    // Being set is what counts, not the value: a 0 or false of the request's own is kept and stops
    // the search. If the request has no timeout, a folder says 5000 and the defaults say 30000,
    // the result is 5000.
    if (own)
        return *own;
    for (auto entry = chain.rbegin(); entry != chain.rend(); ++entry)
        if ((*entry).*member)
            return *((*entry).*member);
    assert(false && "the defaults entry sets every inherited setting");
    return T {};
}

std::expected<ResolveOutput, store::StoreError> spec_for_with(const ResolveSources& sources,
    const store::StoredRequest& request, const std::optional<Overrides>& overrides, SecretReads reads,
    const ScriptPolicy& policy)
{
    auto chain = inheritance_chain(sources.root, sources.request_path);
    auto scopes = var_scopes(chain, sources.environment, sources.globals, sources.extra, request.variables);
    if (overrides) {
        // Must run before the overrides join the scopes. Once added, an override would be the last
        // definition of its name and not a secret one, so `secret_keys` would no longer list the
        // name and nothing would be refused.
        if (auto allowed = check_overrides(*overrides, scopes); !allowed)
            return std::unexpected(std::move(allowed.error()));
        auto values = overrides->as_vars();
        // Placed after the request's own variables in the innermost scope, so an override wins
        // over every other definition of its name.
        scopes.back().insert(scopes.back().end(), values.begin(), values.end());
    }

    ResolveOutput out;
    // Both lists need the scopes with their references intact, so they are built before the
    // secrets are cleared and before the scopes are moved into the folding. With deferred reads
    // the caller still receives the names and references, though no values.
    out.spec.secret_vars = secret_keys(scopes);
    out.secret_refs = secret_references(scopes);
    if (reads == SecretReads::Deferred)
        forget_secret_values(scopes);
    auto folded = resolved_vars(sources.root, std::move(scopes), policy);
    if (!folded)
        return std::unexpected(store::StoreError::from_secret(std::move(folded.error())));
    out.spec.vars = std::move(*folded);

    out.spec.auth = effective_auth(request, chain);
    // Nothing is substituted here: the TLS settings, URL, query and body are copied as stored,
    // beside the folded variables in `spec.vars`.
    out.spec.tls = request.tls;
    out.spec.method = request.method;
    out.spec.url = request.url;
    out.spec.headers = effective_headers(request, chain);
    out.spec.query = request.query;
    out.spec.body = request.body;
    out.spec.timeout_ms = inherited_setting(request.timeout_ms, chain, &store::FolderSettings::timeout_ms);
    out.spec.max_redirects = inherited_setting(request.max_redirects, chain, &store::FolderSettings::max_redirects);
    out.spec.follow_redirects
        = inherited_setting(request.follow_redirects, chain, &store::FolderSettings::follow_redirects);
    out.spec.pre_script = effective_scripts(request, chain, ScriptKind::PreRequest);
    out.spec.post_script = effective_scripts(request, chain, ScriptKind::PostResponse);
    out.agent_output = request.agent_output;
    return out;
}

std::expected<ResolveOutput, store::StoreError> spec_for_saved(const std::filesystem::path& root,
    const std::filesystem::path& request_path, const std::optional<std::string>& environment_name,
    const std::optional<Overrides>& overrides, SecretReads reads)
{
    auto workspace = store::open_workspace(root);
    if (!workspace)
        return std::unexpected(std::move(workspace.error()));
    return spec_for_opened(root, *workspace, request_path, environment_name, overrides, reads);
}

std::expected<ResolveOutput, store::StoreError> spec_for_opened(const std::filesystem::path& root,
    const store::Workspace& workspace, const std::filesystem::path& request_path,
    const std::optional<std::string>& environment_name, const std::optional<Overrides>& overrides, SecretReads reads)
{
    auto request = store::read_yaml<store::StoredRequest>(request_path);
    if (!request)
        return std::unexpected(std::move(request.error()));
    ResolveSources sources { root, request_path, std::nullopt, workspace.globals, {} };
    // No name means no environment, but an unknown name is an error, so a mistyped one never
    // resolves quietly without its variables.
    if (environment_name) {
        const auto& environments = workspace.environments;
        auto found = std::find_if(environments.begin(), environments.end(),
            [&](const store::Environment& candidate) { return candidate.name == *environment_name; });
        if (found == environments.end())
            return std::unexpected(store::StoreError::message_text("environment not found: " + *environment_name));
        sources.environment = *found;
    }
    // The command line and agents never run the user's value scripts, nor
    // show them secrets: only blank scripts pass a store that trusts nothing.
    auto scripts = vars::ValueScripts::trusting_nothing();
    return spec_for_with(sources, *request, overrides, reads, ScriptPolicy { scripts, vars::ScriptSecrets::Hidden });
}

std::expected<model::TlsConfig, store::StoreError> tls_for(const ResolveSources& sources, const std::string& url,
    const model::TlsConfig& tls, const store::Variables& own, const ScriptPolicy& policy,
    const vars::SendServices& services)
{
    auto chain = inheritance_chain(sources.root, sources.request_path);
    auto folded = resolved_vars(sources.root, var_scopes(chain, sources.environment, sources.globals, {}, own), policy);
    if (!folded)
        return std::unexpected(store::StoreError::from_secret(std::move(folded.error())));
    model::TlsConfig chosen = tls;
    // The request's own TLS settings win as a whole and are not combined with the registered ones.
    // The lookup gets the URL after substitution, because a variable may supply the host.
    if (vars::is_empty_tls(tls)) {
        std::optional<model::TlsConfig> registered;
        if (services.host_tls)
            registered = services.host_tls(vars::substitute(url, *folded));
        chosen = registered.value_or(model::TlsConfig {});
    }
    // Substitution comes last, so variables work in registered settings as well as in the
    // request's own.
    return vars::substitute_tls(std::move(chosen), *folded);
}

}
