#pragma once

// The file read of the guard with a hook between its path check and its open,
// so that tests can swap the file in that window.

#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace quoll::workspace {

// `root` is the guard's recorded root; `between_check_and_open` runs after the
// path was resolved and found inside, before the file is opened.
[[nodiscard]] std::expected<std::string, store::StoreError> read_inside_root(
    const std::filesystem::path& root, const std::filesystem::path& path, const std::function<void()>& between_check_and_open);

}
