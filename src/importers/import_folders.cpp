#include "importers/import_folders_internal.h"

#include "store/ops/environment_ops.h"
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
    for (uint64_t number = 2;; ++number) {
        bool created = fs::create_directory(target / store::sanitize_name(candidate), error);
        if (created)
            break;
        if (error && error != std::errc::file_exists)
            return std::unexpected(ImportError::from_store(store::io_error(target / store::sanitize_name(candidate), error)));
        candidate = std::string(name) + " (" + std::to_string(number) + ")";
    }

    auto folder = store::create_folder_with_settings(target, candidate, settings, access);
    if (!folder)
        return std::unexpected(ImportError::from_store(folder.error()));
    if (candidate != name)
        report.warnings.push_back("folder '" + store::sanitize_name(name) + "' already exists — imported into '"
            + store::sanitize_name(candidate) + "'");
    return std::move(*folder);
}

}
