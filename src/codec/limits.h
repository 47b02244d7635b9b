#pragma once

#include <cstddef>

namespace quoll::codec {

// Nesting deeper than this is refused: records nest a handful of levels, and a
// recursive reader must never be driven into stack exhaustion by a crafted file.
constexpr size_t MAX_NESTING_DEPTH = 128;

// Alias expansion may copy at most this many nodes into one document, so that a
// "billion laughs" file fails with a reader error instead of exhausting memory.
constexpr size_t MAX_ALIAS_EXPANSION_NODES = 100'000;

// ... and at most this many bytes of text: a few aliases of one huge string
// would otherwise expand a small file to gigabytes. As much as a whole
// workspace file may hold.
constexpr size_t MAX_ALIAS_EXPANSION_BYTES = 16u << 20;

// A file's text that an error message quotes (a value, a variant or anchor
// name) is cut to this many bytes and "…": enough to find the place, too
// little to repeat a password or the rest of a file that was never meant to
// be read as a workspace file.
constexpr size_t MAX_QUOTED_BYTES = 40;

}
