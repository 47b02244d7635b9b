#pragma once

#include "vcs/status.h"

#include <string_view>

namespace quoll::git {

// Reads the output of "status --porcelain=v2 --branch -z" (raw bytes). Every
// field but `has_remote` comes from the records; `has_remote` is true only
// when an upstream was named, and the caller asks git for remotes otherwise.
[[nodiscard]] GitStatus parse_status(std::string_view output);

}
