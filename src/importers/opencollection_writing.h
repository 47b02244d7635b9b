#pragma once

// Writing what the OpenCollection reader built: folders with their settings,
// request files, each folder's order file when the collection numbers its
// entries, and environments. Everything goes through the store, so
// credentials land in the secret store and names are cleaned the store's way.
// Nothing that is already there is replaced: every request gets a file of its
// own, and an environment whose name is taken is written under a numbered
// name.

#include "importers/document.h"
#include "importers/import_error.h"
#include "importers/import_report.h"
#include "importers/opencollection_reading.h"
#include "store/secrets/secret_access.h"

#include <cstdint>
#include <expected>
#include <filesystem>

namespace quoll::opencollection {

// Shared by the whole import: `done` counts request files written so far.
struct ProgressState {
    const importer::Progress& callback;
    uint64_t done = 0;
    uint64_t total = 0;
};

// Writes the nodes into `folder`, which exists, in the order of their "seq"
// (unnumbered last), then of their names' bytes; the list is sorted in place.
// When some node is numbered and two or more entries were written, the
// folder's ".order.yaml" keeps that order. The first failure ends the walk
// and what was written stays.
[[nodiscard]] std::expected<void, importer::ImportError> write_nodes(const std::filesystem::path& folder, Nodes& nodes,
    importer::ImportReport& report, ProgressState& progress, store::SecretAccess& access);

// One environment document into the root's environments, named by its
// trimmed "name" (or "Imported Environment"); answers the file written.
[[nodiscard]] std::expected<std::filesystem::path, importer::ImportError> write_environment(const std::filesystem::path& root,
    const importer::Document& document, importer::ImportReport& report, store::SecretAccess& access);

// An environment document picked by itself. The report's name is "name" as
// written (or "Imported Environment"), `variables` counts its entries that
// have a text "name".
[[nodiscard]] std::expected<importer::ImportReport, importer::ImportError> import_environment(
    const std::filesystem::path& root, const importer::Document& document, store::SecretAccess& access);

}
