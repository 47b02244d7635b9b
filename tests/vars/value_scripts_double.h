#pragma once

// A stand-in for the script sandbox, which lives in the engine above this
// library: expressions are tiny commands instead of JavaScript, enough to
// observe what a value script is shown and what becomes of its result.
//   "see:NAME"   the value of NAME in the visible map, or "<absent>"
//   "text:VALUE" VALUE
//   "throw:TEXT" fails with TEXT
// Only the texts in `trusted` (and blank texts) are trusted.

#include "vars/value_scripts.h"

#include <set>
#include <string>
#include <vector>

namespace quoll::test {

struct ScriptLog {
    std::vector<std::string> evaluated;
};

inline vars::ValueScripts scripted(std::set<std::string> trusted, ScriptLog* log = nullptr)
{
    return vars::ValueScripts {
        .is_trusted = [trusted](std::string_view script) {
            return trusted.contains(std::string(script)) || script.find_first_not_of(" \t\n") == std::string_view::npos;
        },
        .evaluate = [log](const std::string& expression, const vars::VarMap& visible,
                        uint64_t limit) -> std::expected<std::string, std::string> {
            if (log)
                log->evaluated.push_back(expression + "@" + std::to_string(limit));
            if (expression.starts_with("see:")) {
                auto found = visible.find(expression.substr(4));
                return found == visible.end() ? "<absent>" : found->second;
            }
            if (expression.starts_with("text:"))
                return expression.substr(5);
            if (expression.starts_with("throw:"))
                return std::unexpected(expression.substr(6));
            return std::string();
        },
    };
}

}
