#pragma once

#include <string_view>
#include <vector>

namespace quoll::lines {

// The lines of a text: each ends at a line feed, a carriage return just
// before it is dropped, a last line without a line feed still counts, and a
// text ending in a line feed has no empty line after it.
[[nodiscard]] std::vector<std::string_view> split(std::string_view text);

}
