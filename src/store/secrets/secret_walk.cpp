/*
 * Classifies workspace files by name and lists folders in a repeatable order, for code that walks
 * a workspace in search of secrets. Neither function opens a file: the kind comes from the name
 * alone, and list_folder covers a single level, leaving any descent to its caller.
 */
#include "store/secrets/secret_walk_internal.h"

#include "store/files/folder_settings.h"
#include "store/files/stored_request.h"
#include "store/scan/open_workspace.h"
#include "util/utf8.h"

#include <algorithm>

namespace quoll::store {


SecretFileKind secret_file_kind(const std::filesystem::path& file)
{
    std::string name = file.filename().native();
    if (!utf8::is_valid(name))
        return SecretFileKind::Other;
    // ".env.yaml" is tested first: the two suffixes cannot both match, but
    // the order is the documented one.
    if (name.ends_with(ENVIRONMENT_FILE_SUFFIX))
        return SecretFileKind::Environment;
    if (name.ends_with(REQUEST_FILE_SUFFIX))
        return SecretFileKind::Request;
    // The whole name has to match here, not just its end, so "old.settings.yaml" is Other.
    if (name == FOLDER_SETTINGS_FILE_NAME)
        return SecretFileKind::Settings;
    return SecretFileKind::Other;
}

std::expected<std::vector<std::filesystem::directory_entry>, StoreError> list_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return std::unexpected(io_error(folder, error));
    std::vector<std::filesystem::directory_entry> entries;
    for (std::filesystem::directory_iterator end; it != end; it.increment(error))
        entries.push_back(*it);
    // A failing entry ends the iteration with the error set.
    if (error)
        return std::unexpected(io_error(folder, error));
    // Directory iteration promises no particular order. Names within one folder are unique, so
    // comparing them alone settles every pair.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    return entries;
}

}
