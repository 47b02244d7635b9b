#pragma once

// Deciding what an imported document is, by its shape alone (only the
// OpenCollection test also looks at the file name).

#include "importers/document.h"
#include "importers/import_error.h"
#include "importers/import_report.h"

#include <expected>
#include <string_view>

namespace quoll::importer {

// The first test that holds decides: an object with a text "openapi" or
// "swagger" and a "paths" member is "openapi"; an OpenCollection collection,
// folder or request is "opencollection"; an "item" list is "collection"; a
// "values" list is "environment"; an OpenCollection environment is
// "opencollection-environment". Anything else fails with NotExport.
// `file_name` is the last component of the chosen path, or empty.
[[nodiscard]] std::expected<ImportKind, ImportError> detect_kind(const Document& document, std::string_view file_name);

}
