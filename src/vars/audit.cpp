/*
 * Finds workspace variables that the scanned files do not use, that are unset, or that recur with
 * the same content, and removes the first two kinds on request. An audit opens the workspace,
 * searches the files for the keys of all scopes, then reports on the selected ones. Removal first
 * plans what each scope keeps, without saving, and then saves those plans; the plans hold
 * environment indexes, so both steps must be given the same workspace. No id selects every scope,
 * and `GLOBALS_SELECTION` the globals alone.
 */
#include "vars/audit.h"

#include "store/ops/environment_ops.h"
#include "store/scan/open_workspace.h"
#include "vars/audit_internal.h"
#include "vars/secret_access.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace quoll::audit {

namespace {

// One scope of the audit: the globals or one environment.
struct Scope {
    std::string label;
    // Points into the workspace the scopes were made from, which must outlive them.
    const store::Variables* variables;
    // Unselected scopes stay in the list because duplicates are sought across all of them.
    bool selected;
};

}


// Globals come first, then the environments in workspace order, which is also the order of the
// labels in a duplicate row. An id that matches nothing leaves every scope unselected.
static std::vector<Scope> scopes_of(const store::Workspace& workspace, const std::optional<std::string>& env_id)
{
    std::vector<Scope> scopes;
    bool everything = !env_id;
    // `everything` is tested first so that an absent id is never dereferenced.
    scopes.push_back({ std::string(GLOBALS_LABEL), &workspace.globals, everything || *env_id == GLOBALS_SELECTION });
    for (const auto& environment : workspace.environments)
        scopes.push_back({ environment.name, &environment.variables, everything || environment.id == *env_id });
    return scopes;
}

// A secret counts as set by its reference, whatever its value field holds.
static bool is_unset(const store::Variable& variable)
{
    return variable.secret ? variable.reference.empty() : variable.value.empty();
}

static model::VariableUsage usage_row(const store::Variable& variable, const std::string& label)
{
    return { variable.key, variable.secret, variable.reference, variable.value, label };
}

namespace {

// What two scopes must share to count as a duplicate. Secrecy is a field of
// its own rather than a "secret:" prefix on the value, so that a plain value
// that happens to begin with "secret:" is never taken for a secret (nor a
// secret's reference mangled when it contains that text).
struct Fingerprint {
    std::string key;
    bool secret;
    std::string text; // the reference of a secret, else the value

    // Makes the type usable as a map key. Comparison follows the field order, so duplicate rows
    // come out sorted by key, then plain before secret, then text.
    auto operator<=>(const Fingerprint&) const = default;
};

}

// Groups the variables of all scopes by fingerprint and only then applies the selection. If KEY=1
// stands in the globals and in "dev", selecting "dev" still reports the row with both labels,
// while selecting "staging" drops it.
static std::vector<model::DuplicateVariable> duplicates_of(
    const std::vector<Scope>& scopes, const std::optional<std::string>& env_id, const store::Workspace& workspace)
{
    std::map<Fingerprint, std::vector<std::string>> labels;
    for (const auto& scope : scopes) {
        for (const auto& variable : *scope.variables) {
            if (variable.key.empty() || (!variable.secret && variable.value.empty()))
                continue;
            Fingerprint print { variable.key, variable.secret, variable.secret ? variable.reference : variable.value };
            labels[std::move(print)].push_back(scope.label);
        }
    }

    // Which label a candidate must carry to be reported; none at all for an
    // id that names no environment.
    std::optional<std::string> required_label;
    // An empty `required_label` means no filter, so an unknown id needs this flag; without it,
    // every duplicate would be reported.
    bool report_none = false;
    if (env_id && *env_id == GLOBALS_SELECTION) {
        required_label = std::string(GLOBALS_LABEL);
    } else if (env_id) {
        auto& environments = workspace.environments;
        auto found = std::find_if(environments.begin(), environments.end(),
            [&](const store::Environment& environment) { return environment.id == *env_id; });
        if (found == environments.end())
            report_none = true;
        else
            required_label = found->name;
    }

    std::vector<model::DuplicateVariable> out;
    if (report_none)
        return out;
    for (auto& [print, found_in] : labels) {
        if (found_in.size() < 2)
            continue;
        if (required_label && std::find(found_in.begin(), found_in.end(), *required_label) == found_in.end())
            continue;
        model::DuplicateVariable row;
        row.key = print.key;
        row.is_secret = print.secret;
        (print.secret ? row.reference : row.value) = print.text;
        // The labels can be moved out because the map is not read again; the fingerprint is a
        // const map key, so its text is copied.
        row.environments = std::move(found_in);
        out.push_back(std::move(row));
    }
    return out;
}

// The set merges keys that several scopes share, so each is searched for once.
static std::vector<std::string> all_keys(const store::Workspace& workspace)
{
    std::set<std::string> keys;
    for (const auto& variable : workspace.globals)
        keys.insert(variable.key);
    for (const auto& environment : workspace.environments)
        for (const auto& variable : environment.variables)
            keys.insert(variable.key);
    return { keys.begin(), keys.end() };
}

std::expected<model::AuditReport, store::StoreError> audit_variables(
    const std::filesystem::path& root, const std::optional<std::string>& env_id)
{
    auto workspace = store::open_workspace(root);
    if (!workspace)
        return std::unexpected(std::move(workspace.error()));

    // Every scope's keys, whatever the selection; with none at all there is
    // nothing to look for and the walk is skipped.
    auto keys = all_keys(*workspace);
    std::set<std::string> used;
    if (!keys.empty()) {
        auto found = used_keys(files_to_scan(root), keys);
        // A failed search must end the audit: going on with an empty `used` would list every key
        // as unused, and `remove_unused_variables` deletes by that list.
        if (!found)
            return std::unexpected(std::move(found.error()));
        used = std::move(*found);
    }

    auto scopes = scopes_of(*workspace, env_id);
    model::AuditReport report;
    for (const auto& scope : scopes) {
        if (!scope.selected)
            continue;
        for (const auto& variable : *scope.variables) {
            if (variable.key.empty())
                continue;
            // The two tests are independent, so one variable can appear in both lists.
            if (!used.contains(variable.key))
                report.unused.push_back(usage_row(variable, scope.label));
            if (is_unset(variable))
                report.unset.push_back(usage_row(variable, scope.label));
        }
    }
    report.duplicates = duplicates_of(scopes, env_id, *workspace);
    return report;
}

// Copies the survivors in their original order and leaves the workspace unchanged.
static store::Variables keep_all_but(const store::Variables& variables,
    const std::function<bool(const store::Variable&)>& remove)
{
    store::Variables kept;
    for (const auto& variable : variables)
        if (!remove(variable))
            kept.push_back(variable);
    return kept;
}

// Yields an edit for each selected scope, even one from which nothing is removed. An id that names
// no environment yields no edits, so nothing is saved and the removal succeeds.
std::vector<ScopeEdit> plan_removal(const store::Workspace& workspace, const std::optional<std::string>& env_id,
    const std::function<bool(const store::Variable&)>& remove)
{
    std::vector<ScopeEdit> edits;
    if (!env_id || *env_id == GLOBALS_SELECTION)
        edits.push_back({ std::nullopt, keep_all_but(workspace.globals, remove) });
    if (env_id && *env_id == GLOBALS_SELECTION)
        return edits;
    for (size_t i = 0; i < workspace.environments.size(); ++i) {
        const auto& environment = workspace.environments[i];
        if (env_id && environment.id != *env_id)
            continue;
        // The index leads back to both the environment and its path; the globals' edit has no
        // index instead.
        edits.push_back({ i, keep_all_but(environment.variables, remove) });
        // An id picks one environment, the first that has it.
        if (env_id)
            break;
    }
    return edits;
}

// Saving moves secret values and deletes the stored secrets of removed
// secret variables, through the process's secret store.
static std::expected<void, store::StoreError> save_edits(
    const std::filesystem::path& root, const store::Workspace& workspace, std::vector<ScopeEdit> edits)
{
    auto& access = secrets::store_access();
    // Scopes are saved one by one, and the first error ends the loop with the earlier scopes
    // already saved.
    for (auto& edit : edits) {
        if (!edit.environment) {
            auto saved = store::save_globals(root, edit.kept, access);
            if (!saved)
                return std::unexpected(std::move(saved.error()));
            continue;
        }
        // The workspace is const, so a copy takes the new variables and carries the environment's
        // other fields into the save unchanged.
        store::Environment environment = workspace.environments[*edit.environment];
        environment.variables = std::move(edit.kept);
        auto saved = store::save_environment(workspace.environment_paths[*edit.environment], environment, access);
        if (!saved)
            return std::unexpected(std::move(saved.error()));
    }
    return {};
}

std::expected<void, store::StoreError> remove_vars(
    const std::filesystem::path& root, const std::optional<std::string>& env_id, const std::set<std::string>& keys)
{
    // With no keys to remove, the workspace is neither opened nor saved.
    if (keys.empty())
        return {};
    auto workspace = store::open_workspace(root);
    if (!workspace)
        return std::unexpected(std::move(workspace.error()));
    auto edits = plan_removal(*workspace, env_id, [&](const store::Variable& variable) { return keys.contains(variable.key); });
    return save_edits(root, *workspace, std::move(edits));
}

// Removing by key is enough here: use is decided per key, so a key found unused in one selected
// scope is unused in the others too.
std::expected<void, store::StoreError> remove_unused_variables(
    const std::filesystem::path& root, const std::optional<std::string>& env_id)
{
    auto report = audit_variables(root, env_id);
    if (!report)
        return std::unexpected(std::move(report.error()));
    std::set<std::string> keys;
    for (const auto& row : report->unused)
        keys.insert(row.key);
    return remove_vars(root, env_id, keys);
}

// Removes by testing each variable, not by key. If TOKEN is empty in "dev" but set in "prod", only
// the one in "dev" goes; passing the key to `remove_vars` with no id would delete both.
std::expected<void, store::StoreError> remove_unset_variables(
    const std::filesystem::path& root, const std::optional<std::string>& env_id)
{
    auto report = audit_variables(root, env_id);
    if (!report)
        return std::unexpected(std::move(report.error()));
    // Returns before planning, which would otherwise save every selected scope again unchanged.
    if (report->unset.empty())
        return {};
    auto workspace = store::open_workspace(root);
    if (!workspace)
        return std::unexpected(std::move(workspace.error()));
    // Variables with a blank key are kept, matching the audit, which leaves them out of its unset
    // rows.
    auto edits = plan_removal(*workspace, env_id,
        [](const store::Variable& variable) { return !variable.key.empty() && is_unset(variable); });
    return save_edits(root, *workspace, std::move(edits));
}

}
