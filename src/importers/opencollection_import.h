#pragma once

// An OpenCollection picked by the user, in one of three forms: a collection
// folder (the picked file is its "opencollection.yml" or a "folder.yml"), a
// single file whose "items" list nests the folders and requests, or a single
// request file. A collection becomes a new folder in the target folder, with
// its settings, sub-folders, requests and order; its environments go to the
// workspace root. A single request is saved straight into the target folder.

#include "importers/document.h"
#include "importers/import_error.h"
#include "importers/import_report.h"
#include "store/secrets/secret_access.h"

#include <expected>
#include <filesystem>
#include <string>

namespace quoll::opencollection {

// `document` is the picked file already read; `file_path` that file as the
// caller received it. The progress callback runs after each request file,
// never when there is none to write.
[[nodiscard]] std::expected<importer::ImportReport, importer::ImportError> import(const std::filesystem::path& root,
    const std::filesystem::path& target, const importer::Document& document, const std::string& file_path,
    const importer::Progress& progress, store::SecretAccess& access);

}
