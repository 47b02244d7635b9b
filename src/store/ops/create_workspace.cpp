/*
 * Turns a folder into a workspace, fills a new one with a sample request and environment, and
 * renames an existing one. create_workspace builds on scaffold_workspace, which refuses a folder
 * that already holds a workspace file before it writes anything. The samples follow, and
 * open_workspace then reads the finished folder. Each step hands back the first StoreError it
 * meets, and what was already written stays.
 */
#include "store/ops/create_workspace.h"

#include "store/ops/environment_ops.h"
#include "store/files/ensure_workspace.h"
#include "store/files/history_file.h"
#include "store/ops/names.h"
#include "store/ops/request_ops.h"
#include "store/files/workspace_meta.h"
#include "store/ops/workspace_root_internal.h"
#include "store/files/yaml_file.h"
#include "util/uuid.h"

#include <string>

namespace quoll::store {

// The whole content of a new ".gitignore". The folder named here must stay the one in
// WORKSPACE_PRIVATE_FOLDER, or the private folder would not be ignored.
static constexpr std::string_view GITIGNORE_TEXT = ".quoll/\n";

static constexpr std::string_view SAMPLE_REQUEST_NAME = "Get IP";
// Filled in from the sample environment, so the name in braces must equal SAMPLE_BASE_URL_KEY.
static constexpr std::string_view SAMPLE_REQUEST_URL = "{{baseUrl}}/ip";
static constexpr std::string_view SAMPLE_ENVIRONMENT_NAME = "Local";
static constexpr std::string_view SAMPLE_BASE_URL_KEY = "baseUrl";
// A public HTTP test service whose "/ip" answers with the caller's address,
// so the sample request works before the user has changed anything.
static constexpr std::string_view SAMPLE_BASE_URL = "https://httpbin.org";

// A folder that already exists is no failure: create_directories then returns false with `error`
// clear, so the error code is tested and not the result.
static std::expected<void, StoreError> create_folder_tree(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(io_error(folder, error));
    return {};
}

std::expected<std::filesystem::path, StoreError> scaffold_workspace(const std::filesystem::path& folder,
    std::string_view name)
{
    if (holds_workspace_file(folder))
        return std::unexpected(StoreError::message_text(
            "a workspace already exists in '" + display_path(folder) + "'; open it instead of creating one there"));
    if (auto created = create_folder_tree(folder); !created)
        return std::unexpected(created.error());
    // From here on the folder counts as a workspace: if a later step fails, calling this again for
    // the same folder is refused.
    if (auto written = write_yaml(folder / WORKSPACE_FILE_NAME, WorkspaceMeta { std::string(name), {} }); !written)
        return std::unexpected(written.error());
    if (auto created = create_folder_tree(folder / WORKSPACE_PRIVATE_FOLDER); !created)
        return std::unexpected(created.error());

    // Whatever a ".gitignore" already says is the user's: it stays.
    std::filesystem::path gitignore = folder / GITIGNORE_FILE_NAME;
    std::error_code error;
    // Only `error` is used: status sets it when the file is missing, which is the case that gets
    // one written.
    [[maybe_unused]] auto status = std::filesystem::status(gitignore, error);
    if (error) {
        if (auto written = write_text_file(gitignore, GITIGNORE_TEXT); !written)
            return std::unexpected(written.error());
    }
    return folder;
}

static StoredRequest sample_request()
{
    StoredRequest request = new_request(SAMPLE_REQUEST_NAME);
    request.url = std::string(SAMPLE_REQUEST_URL);
    return request;
}

static Environment sample_environment()
{
    Variable base_url;
    base_url.key = std::string(SAMPLE_BASE_URL_KEY);
    base_url.value = std::string(SAMPLE_BASE_URL);
    return Environment { uuid::new_v4(), std::string(SAMPLE_ENVIRONMENT_NAME), {}, { base_url } };
}

// Written as records, not saved: neither holds a secret and the new root has
// no order file to keep. A file the user already has keeps its content.
template <class Record>
static std::expected<void, StoreError> write_sample(const std::filesystem::path& file, const Record& record)
{
    if (has_entry(file))
        return {};
    return write_yaml(file, record);
}

std::expected<Workspace, StoreError> create_workspace(const std::filesystem::path& folder, std::string_view name)
{
    if (auto scaffolded = scaffold_workspace(folder, name); !scaffolded)
        return std::unexpected(scaffolded.error());
    if (auto written = write_sample(request_file(folder, SAMPLE_REQUEST_NAME), sample_request()); !written)
        return std::unexpected(written.error());
    if (auto written = write_sample(environment_file(folder, SAMPLE_ENVIRONMENT_NAME), sample_environment()); !written)
        return std::unexpected(written.error());
    // Opened last, so that the returned workspace includes the samples.
    return open_workspace(folder);
}

std::expected<void, StoreError> rename_workspace(const std::filesystem::path& root, std::string_view name)
{
    // The globals read from the file go back with the new name, and a file that cannot be read or
    // parsed is left untouched.
    std::filesystem::path file = root / WORKSPACE_FILE_NAME;
    auto meta = read_yaml<WorkspaceMeta>(file);
    if (!meta)
        return std::unexpected(meta.error());
    meta->name = std::string(name);
    return write_yaml(file, *meta);
}

}
