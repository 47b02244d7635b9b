/*
 * Gives an import a folder of its own and takes it away again when the import fails. The name is
 * claimed on disk first, and only then does the store save the settings under it; from that moment
 * a failure has to go through abandon_import, or the claimed folder would stay behind.
 */
#include "importers/import_folders_internal.h"

#include "store/ops/environment_ops.h"
#include "store/ops/folder_ops.h"
#include "store/ops/names.h"

#include <system_error>

namespace quoll::importer {

namespace fs = std::filesystem;

std::expected<fs::path, ImportError> create_top_folder(const fs::path& target, std::string_view name,
    const store::FolderSettings& settings, ImportReport& report, store::SecretAccess& access)
{
    std::error_code error;
    fs::create_directories(target, error);
    if (error)
        return std::unexpected(ImportError::from_store(store::io_error(target, error)));

    // The folder is claimed by creating it: a name is taken only when this
    // call made the folder, so two imports running at once never share one.
    std::string candidate(name);
    // `number` is the suffix of the next candidate: "API" is tried while it is 2, "API (2)" while
    // it is 3. Giving up once it exceeds MAX_NAME_TRIES therefore means that many names were
    // tried.
    for (uint32_t number = 2;; ++number) {
        fs::path folder = target / store::sanitize_name(candidate);
        bool created = fs::create_directory(folder, error);
        if (created)
            break;
        // An existing directory gives false without an error, and file_exists also means the name
        // is taken; other errors end the search.
        if (error && error != std::errc::file_exists)
            return std::unexpected(ImportError::from_store(store::io_error(folder, error)));
        if (number > store::MAX_NAME_TRIES)
            return std::unexpected(ImportError::from_store(store::no_free_name(target, store::sanitize_name(name))));
        candidate = std::string(name) + " (" + std::to_string(number) + ")";
    }

    auto folder = store::create_folder_with_settings(target, candidate, settings, access);
    if (!folder)
        return std::unexpected(abandon_import(target / store::sanitize_name(candidate), ImportError::from_store(folder.error()), access));
    // The unsanitized names are compared, so a name changed only by sanitizing gives no warning.
    if (candidate != name)
        report.warnings.push_back("folder '" + store::sanitize_name(name) + "' already exists — imported into '"
            + store::sanitize_name(candidate) + "'");
    return std::move(*folder);
}

bool is_occupied(const fs::path& path)
{
    std::error_code error;
    // A missing path sets the error code as well, so the error alone answers the question.
    [[maybe_unused]] auto status = fs::symlink_status(path, error);
    return !error;
}

ImportError abandon_import(const fs::path& top, ImportError error, store::SecretAccess& access)
{
    // When the removal fails too, the result is a Store error holding both messages, and the code
    // of the first failure is no longer available to the caller.
    auto removed = store::delete_item(top, access);
    if (!removed)
        return ImportError::from_store(store::StoreError::message_text(
            error.message() + "; the partly imported folder could not be removed either: " + removed.error().message()));
    return error;
}

}
