#pragma once

#include <string_view>

namespace quoll::util {

// Whether a separator in the text is followed at once by another separator,
// or, when `or_dot` says so, by a dot: the cheap test before a path's
// components are looked at one by one. Listed paths may be nested fifty
// folders deep and there are ten thousand of them, so the text is tested
// sixteen bytes at a time.
[[nodiscard]] bool has_separator_followed_by(std::string_view text, bool or_dot);

}
