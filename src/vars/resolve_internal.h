#pragma once

#include "store/files/folder_settings.h"
#include "vars/prefs.h"

#include <filesystem>
#include <vector>

namespace quoll::resolve {

// The chain with its defaults taken from the given preferences instead of
// the process's cached ones.
[[nodiscard]] std::vector<store::FolderSettings> inheritance_chain(
    const std::filesystem::path& root, const std::filesystem::path& request_path, const prefs::AppPrefs& prefs);

}
