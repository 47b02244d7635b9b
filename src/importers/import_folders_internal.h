#pragma once

// Where an import puts what it writes: its own top folder, names that nothing
// occupies yet, and the clean-up of a folder whose import failed. Shared by
// the importers that create one folder for what they import.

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
// overwrites the settings of an existing folder. Failures are Store errors,
// among them store::no_free_name when store::MAX_NAME_TRIES names are all
// taken.
[[nodiscard]] std::expected<std::filesystem::path, ImportError> create_top_folder(const std::filesystem::path& target,
    std::string_view name, const store::FolderSettings& settings, ImportReport& report, store::SecretAccess& access);

// Whether something (a file, a folder, a link even when it leads nowhere)
// stands at `path`. A path whose status cannot be asked for, a name too long
// for instance, counts as free: writing there fails with the system's own
// reason instead of a search for a free name running on.
[[nodiscard]] bool is_occupied(const std::filesystem::path& path);

// Ends an import that failed after it created its top folder: the folder
// goes again, with the secret values its files moved into the secret store,
// so a failed import leaves nothing half-written behind. Answers `error`,
// the failure that ended the import; a clean-up that fails too is named
// after it.
[[nodiscard]] ImportError abandon_import(const std::filesystem::path& top, ImportError error,
    store::SecretAccess& access);

}
