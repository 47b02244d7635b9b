#include "store/ops/workspace_root_internal.h"

#include "store/files/workspace_meta.h"

#include <string_view>

namespace quoll::store {

// The workspace file of the former identity, upgraded in place on opening.
static constexpr std::string_view FORMER_WORKSPACE_FILE_NAME = "larkspur.workspace.yaml";

bool has_entry(const std::filesystem::path& path)
{
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    return !error && std::filesystem::exists(status);
}

bool holds_workspace_file(const std::filesystem::path& folder)
{
    return has_entry(folder / WORKSPACE_FILE_NAME) || has_entry(folder / FORMER_WORKSPACE_FILE_NAME);
}

}
