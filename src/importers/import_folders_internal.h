#pragma once

// Where an import puts its own top folder. Shared by the importers that
// create one folder for what they import.

#include "importers/import_error.h"
#include "importers/import_report.h"
#include "store/files/folder_settings.h"
#include "store/secrets/secret_access.h"

#include <expected>
#include <filesystem>
#include <string_view>

namespace quoll::importer {

// Creates a new folder for `name` in `target` (created with its parents when
// missing) and saves `settings` in it. The folder is always one that did not
// exist before: when the cleaned name is taken, by a folder of an earlier
// import or by anything else, "<name> (2)", "<name> (3)", … are tried, and
// the report says which name was used, so an import never merges into or
// overwrites the settings of an existing folder. Failures are Store errors.
[[nodiscard]] std::expected<std::filesystem::path, ImportError> create_top_folder(const std::filesystem::path& target,
    std::string_view name, const store::FolderSettings& settings, ImportReport& report, store::SecretAccess& access);

}
