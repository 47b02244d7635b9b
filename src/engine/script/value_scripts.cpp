/*
 * Packs a trust store and the script sandbox into the two functions that variable resolution
 * calls.
 */
#include "engine/script/value_scripts.h"

#include "engine/script/script_sandbox.h"

namespace quoll::engine {

vars::ValueScripts value_scripts(const script_trust::ScriptTrust& trust)
{
    return vars::ValueScripts {
        .is_trusted = [&trust](std::string_view script) { return trust.is_trusted(script); },
        .evaluate = [](const std::string& expression, const vars::VarMap& visible,
                        uint64_t time_limit_ms) -> std::expected<std::string, std::string> {
            auto value = scripting::eval_value(expression, visible, time_limit_ms);
            // The returned type carries its error as a string, so only the message of a sandbox
            // error crosses over.
            if (!value)
                return std::unexpected(value.error().message());
            return std::move(*value);
        },
    };
}

}
