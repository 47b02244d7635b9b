#pragma once

// One picked file into the workspace: read it, parse it, decide its kind and
// hand it to the importer of that kind. The caller has checked both folders
// against the open workspace; the file itself may lie anywhere.

#include "importers/import_error.h"
#include "importers/import_report.h"
#include "store/secrets/secret_access.h"

#include <expected>
#include <filesystem>
#include <string>

namespace quoll::importer {

// Imported files are read whole into memory and parsed into a tree several
// times their size; real collections and API descriptions stay well below a
// few tens of megabytes, and anything larger is refused rather than risked.
constexpr uint64_t MAX_IMPORT_FILE_BYTES = 64ULL * 1024 * 1024;

struct ImportPaths {
    std::filesystem::path workspace_root; // where environments go
    std::filesystem::path target_dir;     // where folders and requests go
    std::string file_path;                // the chosen file, exactly as the caller received it
};

// The file's text: a regular file, opened without blocking (a pipe or a
// device never hangs the import), at most MAX_IMPORT_FILE_BYTES, valid UTF-8.
// Any failure is ReadFile with the path as given.
[[nodiscard]] std::expected<std::string, ImportError> read_import_file(const std::string& file_path);

// The last component of the path as text; empty when there is none or it is not UTF-8.
[[nodiscard]] std::string file_name_of(const std::string& file_path);

// Reads, parses, detects and imports; the first error is the answer. What an
// importer wrote before failing stays.
[[nodiscard]] std::expected<ImportOutcome, ImportError> import_file(const ImportPaths& paths, const Progress& progress,
    store::SecretAccess& access);

}
