#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoll::vars {

// The value of a dynamic name ("$guid", "$randomUUID", "$timestamp",
// "$randomInt"), drawn anew on every call; nothing for any other name.
[[nodiscard]] std::optional<std::string> dynamic_value(std::string_view name);

}
