#pragma once

// Keeping a damaged state file aside instead of overwriting it: the vault,
// the agent policy and the ledger each hold what the user would lose.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace quoll::util {

// How many names are tried: one per clock tick after the first, far more
// than the damaged files one tick can see.
inline constexpr int MOVE_ASIDE_ATTEMPTS = 100;

// Renames `path` to "<path>.corrupt-<n>" with the first n from `stamp` on
// whose name is free (at most MOVE_ASIDE_ATTEMPTS tries), so that a file
// kept aside earlier, maybe within the same clock tick, is never replaced.
// The new path, or why the file could not be moved (file_exists when every
// name was taken).
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> move_aside(const std::filesystem::path& path, uint64_t stamp);

}
