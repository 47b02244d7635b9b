#pragma once

// The cache file's own reader and writer. The file is read at every first
// opening of a root and written after every changed scan, and for a large
// workspace the generic record codec spent most of an opening on it; these
// produce and accept exactly what the codec does for `CacheFile`, which the
// tests check against the codec itself.

#include "store/scan/scan_cache_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::scan_cache {

// Compact JSON, byte for byte the codec's compact form of the record.
[[nodiscard]] std::string render_cache_file(const CacheFile& file);

// The record from text in exactly the form `render_cache_file` writes; none
// for any other text, which may still be a record `parse_cache_file` reads.
[[nodiscard]] std::optional<CacheFile> parse_canonical_cache_file(std::string_view text);

// The writer's form of a large file, cut at entry boundaries so that the
// pieces can be read at once on several threads.
struct CanonicalPieces {
    uint32_t version = 0;
    std::string root;
    // Each holds one or more whole entries, separated by commas, in file
    // order; none for an empty `entries`.
    std::vector<std::string_view> pieces;
};

// `version` and `root` read, and the entries cut into pieces of at least
// `piece_bytes` each (the last may be shorter); none when the text does not
// begin and end as the writer's form does. Whether each piece is whole entries
// in that form is for `parse_canonical_entries` to say: when every piece is,
// the record is the one `parse_canonical_cache_file` reads from the text.
[[nodiscard]] std::optional<CanonicalPieces> cut_canonical_cache_file(std::string_view text, size_t piece_bytes);

// The entries of one piece; none unless it holds only entries in the writer's
// form, separated by commas.
[[nodiscard]] std::optional<std::vector<Entry>> parse_canonical_entries(std::string_view piece);

// What loading gives for the text of a cache file and the root's text: the
// text cut into pieces of about `piece_bytes`, read and turned into records on
// the shared pool when there is more than one; any text that the pieces do not
// take whole is read by `parse_cache_file` instead, with the same result.
[[nodiscard]] LoadedScans scans_from_text(std::string_view text, std::string_view root, size_t piece_bytes);

// The record, or none for any text the codec's reader refuses: not JSON, a
// missing or repeated key, a value of the wrong kind or range. Other keys are
// skipped with their whole value.
[[nodiscard]] std::optional<CacheFile> parse_cache_file(std::string_view text);

}
