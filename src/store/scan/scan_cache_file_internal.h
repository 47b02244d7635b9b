#pragma once

// The cache file's own reader and writer. The file is read at every first
// opening of a root and written after every changed scan, and for a large
// workspace the generic record codec spent most of an opening on it; these
// produce and accept exactly what the codec does for `CacheFile`, which the
// tests check against the codec itself.

#include "store/scan/scan_cache_file.h"

#include <optional>
#include <string>
#include <string_view>

namespace quoll::scan_cache {

// Compact JSON, byte for byte the codec's compact form of the record.
[[nodiscard]] std::string render_cache_file(const CacheFile& file);

// The record from text in exactly the form `render_cache_file` writes; none
// for any other text, which may still be a record `parse_cache_file` reads.
[[nodiscard]] std::optional<CacheFile> parse_canonical_cache_file(std::string_view text);

// The record, or none for any text the codec's reader refuses: not JSON, a
// missing or repeated key, a value of the wrong kind or range. Other keys are
// skipped with their whole value.
[[nodiscard]] std::optional<CacheFile> parse_cache_file(std::string_view text);

}
