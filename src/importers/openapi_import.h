#pragma once

// OpenAPI 3 and Swagger 2 documents into the workspace: one new top folder
// named after the API whose settings hold a `baseUrl` variable (plus the
// server's own variables) and the API-wide authentication, one sub-folder
// per tag, and one saved HTTP request per operation, filled with example
// values so that it can be sent at once. What cannot be represented is
// named in the report's warnings, each once.
//
// A folder of the API's name already in the target makes the import use
// "<name> (2)", so it never writes into earlier content; every request gets
// a file of its own.

#include "importers/document.h"
#include "importers/import_error.h"
#include "importers/import_report.h"
#include "store/secrets/secret_access.h"

#include <expected>
#include <filesystem>

namespace quoll::openapi {

// `document` as the document reader gave it. The progress callback is called
// with (0, total) before the first request is written, also when there is
// none, and then after each request file.
[[nodiscard]] std::expected<importer::ImportReport, importer::ImportError> import(const std::filesystem::path& target,
    const importer::Document& document, const importer::Progress& progress, store::SecretAccess& access);

}
