#pragma once

// A Postman environment export into one environment of the workspace, in
// the root's ".env" folder, with secret values moved to the secret store.
// An environment of the same name is never replaced: the import takes
// "<name> (2)", "<name> (3)", … and the report says so.

#include "importers/import_error.h"
#include "importers/import_report.h"
#include "store/secrets/secret_access.h"

#include <expected>
#include <filesystem>
#include <string_view>

namespace quoll::importer {

// `json_text` is the export as JSON text (InvalidJson when it does not
// read). The report counts the variables written; it writes no request or
// folder, and writes nothing when the export has no "values" list.
[[nodiscard]] std::expected<ImportReport, ImportError> import_environment(const std::filesystem::path& root,
    std::string_view json_text, store::SecretAccess& access);

}
