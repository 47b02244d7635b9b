#pragma once

// The process-wide persisted counts: for each workspace root, how many request
// files its scan cache file was last loaded with or saved for. A root with an
// entry has had its cache file loaded in this process already. Entries are
// never removed. Roots are compared as paths (see `comparable_path`).

#include <cstddef>
#include <filesystem>
#include <optional>

namespace quoll::store {

[[nodiscard]] std::optional<size_t> persisted_count(const std::filesystem::path& root);

void set_persisted_count(const std::filesystem::path& root, size_t count);

}
