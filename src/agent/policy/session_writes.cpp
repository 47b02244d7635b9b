/*
 * Remembers which environments and requests a session wrote, and works out the origin a request
 * would have had without those writes. The recording methods fill two path-keyed containers under
 * one mutex; before_writes consults the requests first, then looks for the environment the run
 * uses and resolves the request against its earlier content. The two free functions at the end
 * strip the credentials typed into a resolved request and word the reason, and don't touch the
 * record.
 */
#include "agent/policy/session_writes.h"

#include "agent/policy/target_url.h"
#include "agent/policy/policy_check.h"
#include "model/masking.h"
#include "model/redaction.h"
#include "store/files/stored_request.h"
#include "store/files/yaml_file.h"
#include "store/scan/open_workspace.h"
#include "vars/resolve.h"
#include "vars/value_scripts.h"

#include <algorithm>

namespace quoll::agent_policy {

namespace fs = std::filesystem;

// Lexically normalised, so that "a/../b.request.yaml" and "b.request.yaml"
// name the same file; the paths compared here are all joined to one root.
static std::string key_of(const fs::path& file)
{
    return file.lexically_normal().native();
}

void SessionWrites::keep_environment(const fs::path& file, const store::Environment& before)
{
    std::lock_guard lock(m_mutex);
    // An entry already present stays: on a second change the content passed in would already hold
    // the session's own first change. A file the session created likewise keeps its empty entry.
    m_environments.try_emplace(key_of(file), before);
}

void SessionWrites::created_environment(const fs::path& file)
{
    std::lock_guard lock(m_mutex);
    // Unlike the call above, this replaces an earlier entry, so a path first changed and then
    // created anew counts as not having existed before the session.
    m_environments.insert_or_assign(key_of(file), std::nullopt);
}

void SessionWrites::created_request(const fs::path& file)
{
    std::lock_guard lock(m_mutex);
    m_requests.insert(key_of(file));
}

static std::optional<std::string> origin_of_resolved(const fs::path& root, const fs::path& request_file,
    const store::Workspace& workspace, const std::optional<store::Environment>& environment)
{
    auto request = store::read_yaml<store::StoredRequest>(request_file);
    if (!request)
        return std::nullopt;
    // Only the environment is the earlier one. The request file and the workspace's globals are
    // taken as they stand now.
    resolve::ResolveSources sources { root, request_file, environment, workspace.globals, {} };
    auto scripts = vars::ValueScripts::trusting_nothing();
    auto resolved = resolve::spec_for_with(sources, *request, std::nullopt, resolve::SecretReads::Deferred,
        resolve::ScriptPolicy { scripts, vars::ScriptSecrets::Hidden });
    if (!resolved)
        return std::nullopt;
    auto target = target_url(resolved->spec);
    if (!target)
        return std::nullopt;
    return origin_of(*target);
}

SessionWrites::Before SessionWrites::before_writes(const fs::path& root, const fs::path& request_file,
    const std::optional<std::string>& environment) const
{
    std::map<std::string, std::optional<store::Environment>> environments;
    {
        std::lock_guard lock(m_mutex);
        // A request the session created has no earlier origin under any environment, so this
        // answers before the environments are looked at.
        if (m_requests.contains(key_of(request_file)))
            return { true, std::nullopt };
        if (m_environments.empty() || !environment)
            return {};
        // The copy lets the lock go before the workspace is opened and the request resolved, so
        // recording calls don't wait on that file work.
        environments = m_environments;
    }
    auto workspace = store::open_workspace(root);
    // A workspace that no longer opens fails the run's own resolution too.
    if (!workspace)
        return {};
    const auto& names = workspace->environments;
    auto found = std::ranges::find(names, *environment, &store::Environment::name);
    // Names and paths are paired by position. A name that isn't found gives an index equal to the
    // number of names, so the check below must come before the subscript.
    auto index = static_cast<size_t>(found - names.begin());
    if (found == names.end() || index >= workspace->environment_paths.size())
        return {};
    // Only the environment this run uses counts: a session that rewrote "staging" leaves a run
    // under "production" untouched.
    auto written = environments.find(key_of(workspace->environment_paths[index]));
    if (written == environments.end())
        return {};
    // An environment the session created did not exist before it.
    if (!written->second)
        return { true, std::nullopt };
    // Touched with no origin also results when the request can't be read or resolved, or its URL
    // doesn't parse. The caller can't tell these apart from an environment that didn't exist.
    return { true, origin_of_resolved(root, request_file, *workspace, written->second) };
}

std::vector<std::string> drop_typed_credentials(model::HttpRequestSpec& spec)
{
    std::vector<std::string> dropped;
    for (auto& header : spec.headers) {
        if (!header.enabled || header.value.empty() || !model::is_sensitive_header(header.key))
            continue;
        // The header stays in the list, only switched off. Two enabled "Cookie" headers are both
        // switched off but named once; the names are compared exactly, so "Cookie" and "cookie"
        // would both be listed.
        header.enabled = false;
        if (std::ranges::find(dropped, header.key) == dropped.end())
            dropped.push_back(header.key);
    }
    // The authentication holds a credential in the clear when masking it
    // changes it; a vault-held one is filled in only at sending.
    if (model::redacted(spec.auth) != spec.auth) {
        spec.auth = model::NoAuth {};
        dropped.push_back("the authentication");
    }
    return dropped;
}

std::string moved_credentials_reason(const std::vector<std::string>& dropped, const std::optional<std::string>& before,
    const std::optional<std::string>& after)
{
    std::string names;
    for (const auto& name : dropped)
        names += (names.empty() ? "" : ", ") + name;
    // A missing origin on either side reads as "nowhere", as when the request did not exist before
    // the session or its URL doesn't parse now.
    return "typed-in credentials (" + names + ") weren't sent: changes made over MCP in this session moved the "
           "request from " + before.value_or("nowhere") + " to " + after.value_or("nowhere");
}

}
