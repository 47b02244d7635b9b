#pragma once

// What resolution needs from the script layer, which sits above it: whether
// the user trusts a value script, and the sandbox that evaluates one. The
// engine builds this from its `ScriptTrust` and `scripting::eval_value`.

#include "vars/substitute.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quoll::vars {

// A value expression is evaluated while a request is being resolved, with the
// user waiting on every variable; the sandbox's own value-script limit.
constexpr uint64_t VALUE_SCRIPT_TIME_LIMIT_MS = 1'000;

struct ValueScripts {
    // Whether the exact text of a script is trusted; blank scripts always are.
    std::function<bool(std::string_view script)> is_trusted;
    // The expression's text value, or the error's text. Runs synchronously on
    // the caller's thread within the time limit.
    std::function<std::expected<std::string, std::string>(
        const std::string& expression, const VarMap& visible, uint64_t time_limit_ms)>
        evaluate;

    // A fresh trust store that trusts no script: only blank ones count as
    // trusted, and a blank expression evaluates to the empty text, so no
    // sandbox is needed.
    [[nodiscard]] static ValueScripts trusting_nothing();
};

// Whether value scripts may see the values of secret variables folded before them.
enum class ScriptSecrets {
    Hidden,
    Readable,
};

}
