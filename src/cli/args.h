#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quoll::cli {

// The options every command accepts; each command reads the ones it needs
// and ignores the rest without a message.
struct ParsedArgs {
    std::vector<std::string> positionals;
    std::vector<std::pair<std::string, std::string>> vars; // in order; a repeated key is kept twice
    std::optional<std::string> workspace;
    std::optional<std::string> environment;
    bool json = false;
    bool no_secrets = false;
    bool allow_write = false;
};

// Parses the arguments after the command word, left to right; the first bad
// argument ends parsing with its message.
[[nodiscard]] std::expected<ParsedArgs, std::string> parse(std::span<const std::string> arguments);

}
