#pragma once

// The one-time carrying over of the data that the program's former identity
// left in its per-user data folder. It never overwrites or deletes anything
// and never stops the program.

#include <expected>
#include <filesystem>
#include <system_error>

namespace quoll::migrate {

// Copies the former data folder's top-level files and its "scan-cache" tree
// into the application data folder, then writes the marker
// "migrated-from-larkspur" there so later starts skip it. Silent when there is
// no base data folder, the marker exists or there is no former folder. Any
// failure is printed on standard error and leaves no marker, so the next start
// copies what is still missing. Run it first at start-up, before any thread.
void run();

// Copies a folder tree without overwriting: folders are created as needed,
// regular files are copied (content and permission bits) only where nothing
// stands yet, and anything else, symbolic links included, is skipped. Each
// file is written under a temporary name and moved into place only when
// complete. Returns the first file-system error met.
[[nodiscard]] std::expected<void, std::error_code> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

}
