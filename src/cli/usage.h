#pragma once

#include "util/version.h"

#include <string_view>

namespace quoll::cli {

inline constexpr std::string_view VERSION_LINE = "quoll " QUOLL_CORE_VERSION "\n";

// The help text, byte for byte as users and scripts have seen it.
[[nodiscard]] std::string_view usage_text();

}
