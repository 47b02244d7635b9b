#pragma once

// The body of the import command: both folders are checked against the open
// workspace before the file is touched (also for an environment, which does
// not use the target folder), then the importers read, detect and write, and
// the front end hears of each request written through "import:progress",
// throttled so a large import does not flood the window.

#include "commands/services.h"
#include "importers/import_error.h"
#include "importers/import_report.h"
#include "store/workspace_guard.h"

#include <expected>
#include <string>

namespace quoll::commands {

// `workspace_root` receives environments, `target_dir` folders and requests;
// `file_path` may lie anywhere and is named in events and errors exactly as
// given. A refused folder is the guard's error, shown as the store shows it.
[[nodiscard]] std::expected<importer::ImportOutcome, importer::ImportError> import_file_auto(const AppHandle& app,
    workspace::WorkspaceGuard& guard, std::string workspace_root, std::string target_dir, std::string file_path);

}
