#pragma once

// The error of a command body that meets failures of several kinds (the
// workspace guard's, the desktop's, its own): the text the user reads and,
// when a module's error made it, that error's code, so neither is lost on
// the way to the front end.

#include "util/error_code.h"

#include <optional>
#include <string>
#include <utility>

namespace quoll::commands {

struct CommandError {
    std::string text;
    std::optional<std::string> code;

    template <util::CodedError E>
    [[nodiscard]] static CommandError from(const E& error)
    {
        return { error.message(), util::error_code(error) };
    }
    // A failure of the command's own, without a code.
    [[nodiscard]] static CommandError plain(std::string text) { return { std::move(text), std::nullopt }; }

    [[nodiscard]] std::string message() const { return text; }
    [[nodiscard]] std::optional<std::string> code_name() const { return code; }
};

}
