#pragma once

#include <filesystem>

namespace quoll::store {

// Removes the in-memory scan cache's entry for exactly this file path, so the
// next opening of the workspace reads the file again. Call before every write
// of a file the scan may have cached.
void forget_cached(const std::filesystem::path& path);

}
