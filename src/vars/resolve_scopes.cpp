#include "vars/resolve_scopes.h"

#include "vars/secrets.h"

#include <cstdio>
#include <set>
#include <string>

namespace quoll::store {

static void report_script_failure(const std::string& name, const std::string& error)
{
    // One write, so that lines of concurrent resolutions do not interleave.
    std::string line = "value script for `" + name + "` failed: " + error + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Copying the map is needed only when something must be hidden from the script.
static std::string evaluate_value_script(const Variable& variable, const vars::VarMap& folded,
    const std::set<std::string>& secret_names, const vars::ValueScripts& scripts, vars::ScriptSecrets script_secrets)
{
    if (!scripts.is_trusted || !scripts.is_trusted(variable.value))
        return {};
    if (!scripts.evaluate)
        return {};
    std::expected<std::string, std::string> result;
    if (script_secrets == vars::ScriptSecrets::Readable || secret_names.empty()) {
        result = scripts.evaluate(variable.value, folded, vars::VALUE_SCRIPT_TIME_LIMIT_MS);
    } else {
        vars::VarMap visible = folded;
        for (const auto& name : secret_names)
            visible.erase(name);
        result = scripts.evaluate(variable.value, visible, vars::VALUE_SCRIPT_TIME_LIMIT_MS);
    }
    if (!result) {
        report_script_failure(variable.key, result.error());
        return {};
    }
    return std::move(*result);
}

std::expected<vars::VarMap, secrets::SecretError> resolve_scopes(
    Scopes scopes, const vars::ValueScripts& scripts, vars::ScriptSecrets script_secrets)
{
    vars::VarMap folded;
    // Names whose current value is a secret value: what value scripts may
    // not see unless the user allows it.
    std::set<std::string> secret_names;
    for (auto& scope : scopes) {
        for (auto& variable : scope) {
            if (!variable.enabled || variable.key.empty())
                continue;
            std::string value;
            if (variable.script) {
                value = evaluate_value_script(variable, folded, secret_names, scripts, script_secrets);
                // A script's result is never secret, whatever its flag says.
                secret_names.erase(variable.key);
            } else if (variable.secret && !variable.reference.empty()) {
                auto stored = secrets::get(variable.reference);
                if (!stored)
                    return std::unexpected(std::move(stored.error()));
                value = stored->value_or(std::string());
                secret_names.insert(variable.key);
            } else {
                value = std::move(variable.value);
                if (variable.secret)
                    secret_names.insert(variable.key);
                else
                    secret_names.erase(variable.key);
            }
            folded.insert_or_assign(std::move(variable.key), std::move(value));
        }
    }
    return folded;
}

}
