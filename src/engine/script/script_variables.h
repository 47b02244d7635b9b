#pragma once

// The variables a pre-request or post-response script gets to see.

#include <map>
#include <set>
#include <string>

namespace quoll::engine {

// A copy of `vars`; with `withhold` set, every secret variable is left out
// altogether (no placeholder), so a script reading one gets nothing.
[[nodiscard]] std::map<std::string, std::string> redact_for_script(const std::map<std::string, std::string>& vars,
    const std::set<std::string>& secret_names, bool withhold);

}
