#pragma once

#include <string_view>

namespace quoll::cli {

inline constexpr std::string_view VERSION_LINE = "quoll 0.3.0\n";

// The help text, byte for byte as users and scripts have seen it.
[[nodiscard]] std::string_view usage_text();

}
