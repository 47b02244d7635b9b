#pragma once

// The two points where an opening meets the scan cache file: warming the
// in-memory cache from it before the scan, and writing it back after.

#include "store/scan/node.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quoll::store {

// Empties an overgrown in-memory cache; then, the first time this root is
// opened in the process, loads its cache file and fills the paths that have no
// entry in memory yet. Entries whose time overflows are dropped. Never fails.
void warm_scan_cache(const std::filesystem::path& root);

// Saves the cache file for the requests of `nodes` (tree order) unless the
// scan had no miss and the root's remembered count equals the number of
// requests, so that reopening an unchanged workspace writes nothing. Never
// fails.
void persist_cache(const std::filesystem::path& root, const std::vector<Node>& nodes, uint64_t misses);

}
