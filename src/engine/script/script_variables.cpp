/*
 * Copies a variable map for a script in one stateless call, leaving out the names marked secret
 * only when withholding is asked for.
 */
#include "engine/script/script_variables.h"

namespace quoll::engine {

std::map<std::string, std::string> redact_for_script(const std::map<std::string, std::string>& vars,
    const std::set<std::string>& secret_names, bool withhold)
{
    if (!withhold || secret_names.empty())
        return vars;
    std::map<std::string, std::string> visible;
    for (const auto& [name, value] : vars)
        if (!secret_names.contains(name))
            visible.emplace(name, value);
    return visible;
}

}
