/*
 * Runs each history and example operation of the store behind the workspace guard. `on_guarded`
 * gives the store the checked path, or returns the guard's refusal without calling the store at
 * all. The two operations that add content, `append_history` and `save_example`, also pass a
 * substitution with which the store can find the secrets to mask.
 */
#include "commands/history_commands.h"

#include "commands/guarded_internal.h"
#include "engine/send_services.h"
#include "store/files/examples_file.h"
#include "store/files/history_file.h"
#include "vars/substitute.h"

#include <filesystem>
#include <limits>

namespace quoll::commands {

namespace fs = std::filesystem;

// The substitution that redaction seeds its scrubber with: credentials held
// in the secret store and variable tokens filled in, so that every form of a
// secret the request could have sent is masked.
static model::SpecSubstitution redaction_substitution()
{
    // The services are fetched once, when the callable is made, and held by value inside it, so
    // the store may call it without depending on this function's frame. Each write builds its own
    // callable.
    return [services = engine::send_services()](model::HttpRequestSpec spec) {
        return vars::apply_to_spec(std::move(spec), services);
    };
}

std::expected<std::vector<model::HistoryEntry>, store::StoreError> load_history(workspace::WorkspaceGuard& guard,
    std::string workspace_root, uint64_t limit)
{
    // Clamps instead of casting, which would wrap where `size_t` has 32 bits: a limit of
    // 5,000,000,000 becomes 4,294,967,295 there, not 705,032,704. With a 64-bit `size_t` the value
    // passes unchanged.
    size_t capped = limit > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : size_t(limit);
    return on_guarded(guard, workspace_root, [&](const fs::path& root) { return store::load_history(root, capped); });
}

std::expected<void, store::StoreError> append_history(workspace::WorkspaceGuard& guard, std::string workspace_root,
    model::HistoryEntry entry)
{
    // The entry is handed over unredacted together with the substitution; dropping that argument
    // would leave the scrubber without the filled-in values.
    return on_guarded(guard, workspace_root, [&](const fs::path& root) {
        return store::append_history(root, entry, redaction_substitution());
    });
}

std::expected<void, store::StoreError> delete_history_entry(workspace::WorkspaceGuard& guard,
    std::string workspace_root, uint64_t ts, std::string url)
{
    // Timestamp and URL together identify what to delete; neither is checked here.
    return on_guarded(guard, workspace_root, [&](const fs::path& root) {
        return store::delete_history_entry(root, ts, url);
    });
}

std::expected<void, store::StoreError> clear_history(workspace::WorkspaceGuard& guard, std::string workspace_root)
{
    return on_guarded(guard, workspace_root, [&](const fs::path& root) {
        return store::clear_history(root);
    });
}

std::expected<std::vector<model::Example>, store::StoreError> load_examples(workspace::WorkspaceGuard& guard,
    std::string path)
{
    return on_guarded(guard, path, [&](const fs::path& request) {
        return store::load_examples(request);
    });
}

std::expected<std::vector<model::ExampleMeta>, store::StoreError> load_example_metas(workspace::WorkspaceGuard& guard,
    std::string path)
{
    return on_guarded(guard, path, [&](const fs::path& request) {
        return store::load_example_metas(request);
    });
}

std::expected<void, store::StoreError> save_example(workspace::WorkspaceGuard& guard, std::string path,
    model::Example example)
{
    // `request` is the request file, not an examples file; the store works out from it where the
    // examples go.
    return on_guarded(guard, path, [&](const fs::path& request) {
        return store::save_example(request, example, redaction_substitution());
    });
}

std::expected<void, store::StoreError> rename_example(workspace::WorkspaceGuard& guard, std::string path,
    std::string id, std::string new_name)
{
    return on_guarded(guard, path, [&](const fs::path& request) {
        return store::rename_example(request, id, new_name);
    });
}

std::expected<void, store::StoreError> delete_example(workspace::WorkspaceGuard& guard, std::string path, std::string id)
{
    return on_guarded(guard, path, [&](const fs::path& request) {
        return store::delete_example(request, id);
    });
}

}
