#include "store/scan_cache.h"

namespace quoll::store {

// FIXME: the in-memory cache arrives with the workspace scan; until then there
// is nothing to forget.
void forget_cached(const std::filesystem::path&) { }

}
