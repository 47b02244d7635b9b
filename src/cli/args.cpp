/*
 * Sorts command-line arguments into options and positionals in one pass from left to right, and
 * stops at the first error. Options and positionals may be mixed freely. A repeated --workspace or
 * --env keeps the last value, while each --var is added in order.
 */
#include "cli/args.h"

namespace quoll::cli {

std::expected<ParsedArgs, std::string> parse(std::span<const std::string> arguments)
{
    ParsedArgs parsed;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An option's value is the next argument whatever it looks like, so
        // "-w --json" names a workspace called "--json".
        auto take_value = [&](const char* missing) -> std::expected<std::string, std::string> {
            // Tested before the index moves, so an option at the very end gives its own message
            // instead of a read past the end.
            if (i + 1 >= arguments.size())
                return std::unexpected(std::string(missing));
            // Moves the loop's own index, so the value isn't looked at again as an option or
            // positional.
            return arguments[++i];
        };
        if (argument == "--workspace" || argument == "-w") {
            auto value = take_value("--workspace needs a value");
            if (!value)
                return std::unexpected(value.error());
            parsed.workspace = *value;
        } else if (argument == "--env" || argument == "-e") {
            auto value = take_value("--env needs a value");
            if (!value)
                return std::unexpected(value.error());
            parsed.environment = *value;
        } else if (argument == "--var") {
            auto value = take_value("--var needs a k=v value");
            if (!value)
                return std::unexpected(value.error());
            // The first "=" splits: "a=b=c" gives the name "a" and the value "b=c", and "a=" gives
            // an empty value.
            auto equals = value->find('=');
            if (equals == std::string::npos)
                return std::unexpected("--var must be k=v, got `" + *value + "`");
            parsed.vars.emplace_back(value->substr(0, equals), value->substr(equals + 1));
        } else if (argument == "--json") {
            parsed.json = true;
        } else if (argument == "--no-secrets") {
            parsed.no_secrets = true;
        } else if (argument == "--allow-write") {
            parsed.allow_write = true;
        } else if (argument.starts_with("-")) {
            // Options match only as whole arguments, so "--env=dev" ends here, and so does a lone
            // "-".
            return std::unexpected("unknown option: " + argument);
        } else {
            parsed.positionals.push_back(argument);
        }
    }
    return parsed;
}

}
