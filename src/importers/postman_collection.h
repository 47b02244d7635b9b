#pragma once

// Postman collections (format 2.x) into the workspace: one new top folder
// named after the collection, holding the collection's variables and
// authentication as folder settings, one sub-folder per folder of the
// collection and one saved HTTP request per request item. What the workspace
// cannot hold is left out and named in the report's warnings.
//
// Everything is written through the store, so credentials and secret
// variables go to the secret store and the files keep references. Imported
// content never replaces what is there: a folder of the collection's name
// already in the target makes the import use "<name> (2)", and every request
// gets a file of its own.

#include "importers/import_error.h"
#include "importers/import_report.h"
#include "store/secrets/secret_access.h"

#include <expected>
#include <filesystem>
#include <string_view>

namespace quoll::importer {

// `json_text` is the collection as JSON text (InvalidJson when it does not
// read); `target` the folder that receives the top folder. The progress
// callback is called once after each request file, with done running up to
// the number of requests; never when there is none.
[[nodiscard]] std::expected<ImportReport, ImportError> import_collection_with_progress(
    const std::filesystem::path& target, std::string_view json_text, const Progress& progress,
    store::SecretAccess& access);

}
