/*
 * Opens a workspace folder and gathers its settings, request tree and environments into one
 * `Workspace`. The steps run in a fixed order, and the first failure ends the opening without a
 * partial result. Opening only collects the secret references, each labelled with its owner.
 * Checking them against the secret store is left to `resolve_missing_secrets`, which uses up that
 * list.
 */
#include "store/scan/open_workspace.h"

#include "codec/codec.h"
#include "store/files/confined_folder.h"
#include "store/files/ensure_workspace.h"
#include "store/scan/persist_cache.h"
#include "store/scan/scan.h"
#include "store/scan/scan_internal.h"
#include "store/files/workspace_meta.h"
#include "store/files/yaml_file.h"
#include "util/utf8.h"

#include <atomic>
#include <sys/stat.h>

namespace quoll::store {

namespace fs = std::filesystem;

namespace {

// The two lists run in parallel: `paths[i]` is the file that `records[i]` was read from, so both
// must grow together.
class Environments {
public:
    std::vector<Environment> records;
    std::vector<std::string> paths;
};

}

// A name that is not valid UTF-8 is passed over without an error.
static bool is_environment_file_name(const std::string& name)
{
    return name.ends_with(ENVIRONMENT_FILE_SUFFIX) && utf8::is_valid(name);
}

// The environment files of ".env" in byte order of their names. No ".env"
// means no environments; one unreadable file fails the whole opening.
static std::expected<Environments, StoreError> read_environments(const fs::path& root)
{
    fs::path folder = root / std::string(ENVIRONMENT_FOLDER_NAME);
    Environments out;
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return out;
    auto listing = sorted_dir(folder);
    if (!listing)
        return std::unexpected(std::move(listing.error()));
    std::error_code unresolved;
    // Resolved once for the whole loop, so that a workspace opened through a link is compared by
    // its real location.
    fs::path real_root = fs::canonical(root, unresolved);
    for (const auto& entry : *listing) {
        const fs::path& path = entry.path();
        // The name is tested first, so an unrelated file or link in this folder cannot fail the
        // opening.
        if (!is_environment_file_name(path.filename().native()))
            continue;
        // Checked before the file is read: a link leading out of the workspace fails the opening
        // instead of supplying an environment.
        if (!unresolved && leads_out_of(path, real_root))
            return std::unexpected(link_out_error(path));
        auto environment = read_yaml<Environment>(path);
        if (!environment)
            return std::unexpected(std::move(environment.error()));
        out.records.push_back(std::move(*environment));
        out.paths.push_back(display_path(path));
    }
    return out;
}

// The root's last component as text; empty when it has none or it is not UTF-8.
static std::string root_folder_name(const fs::path& root)
{
    std::string name = last_component(root);
    return utf8::is_valid(name) ? name : std::string();
}

static void collect_root_and_environment_refs(const fs::path& root, const FolderSettings& settings, const std::vector<Environment>& environments, LabeledRefs& out)
{
    collect_labeled_refs(settings_owner(root_folder_name(root)), settings.variables, settings.auth, nullptr, out);
    // An environment contributes only its variables, so `NoAuth` and the null pointer fill the
    // remaining arguments.
    for (const auto& environment : environments)
        collect_labeled_refs(environment_owner(environment.name), environment.variables, model::NoAuth {}, nullptr, out);
}

std::expected<Workspace, StoreError> open_workspace(const fs::path& root)
{
    // Must come first, since the next step reads the workspace file and fails the opening when it
    // cannot.
    if (auto ensured = ensure_workspace(root); !ensured)
        return std::unexpected(std::move(ensured.error()));
    auto meta = read_yaml<WorkspaceMeta>(root / std::string(WORKSPACE_FILE_NAME));
    if (!meta)
        return std::unexpected(std::move(meta.error()));

    warm_scan_cache(root);
    std::atomic<uint64_t> misses { 0 };
    auto tree = scan_dir(root, FolderRole::Root, misses);
    if (!tree)
        return std::unexpected(std::move(tree.error()));

    auto environments = read_environments(root);
    if (!environments)
        return std::unexpected(std::move(environments.error()));

    LabeledRefs refs = std::move(tree->refs);
    // Must run before the moves below, which take the settings and the environment records away.
    collect_root_and_environment_refs(root, tree->settings, environments->records, refs);

    // Placed after the last step that can fail, so a failed opening does not reach it, and before
    // `tree->nodes` is moved into the result.
    persist_cache(root, tree->nodes, misses.load());

    Workspace workspace;
    workspace.root = display_path(root);
    workspace.name = std::move(meta->name);
    workspace.globals = std::move(meta->globals);
    workspace.nodes = std::move(tree->nodes);
    workspace.environments = std::move(environments->records);
    workspace.environment_paths = std::move(environments->paths);
    workspace.root_settings = std::move(tree->settings);
    workspace.labeled_refs = std::move(refs);
    return workspace;
}

std::expected<void, secrets::SecretError> resolve_missing_secrets(Workspace& workspace, SecretAccess& access)
{
    LabeledRefs refs = std::move(workspace.labeled_refs);
    // A moved-from container has no guaranteed content, so it is emptied explicitly. The
    // references are gone even when the lookup fails, and a second call finds none to check.
    workspace.labeled_refs.clear();
    auto missing = missing_from_refs(refs, access);
    if (!missing)
        return std::unexpected(std::move(missing.error()));
    // Reached only on success, so a failed lookup leaves the earlier `missing_secrets` as it was.
    workspace.missing_secrets = std::move(*missing);
    return {};
}

}

QUOLL_CODEC_DEFINE(quoll::store::Workspace);
