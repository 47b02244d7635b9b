#pragma once

#include "cli/args.h"

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>

namespace quoll::cli {

// A command's failure: its message, and whether it is a usage error (which
// is followed by the hint to read --help).
struct CommandError {
    std::string message;
    bool usage = false;
};

// Exit statuses: 0 success, 1 a response outside 2xx, 2 any error.
constexpr int EXIT_OK = 0;
constexpr int EXIT_NOT_SUCCESS = 1;
constexpr int EXIT_ERROR = 2;

// The workspace root: --workspace as typed, else the folder of a fresh
// active-workspace pointer written by the running application.
[[nodiscard]] std::expected<std::filesystem::path, CommandError> find_workspace_root(const ParsedArgs& args);

// The path relative to the root when it lies under it (component by component),
// else the path unchanged; invalid UTF-8 replaced.
[[nodiscard]] std::string relative_to_root(const std::filesystem::path& root, const std::filesystem::path& path);

[[nodiscard]] std::expected<int, CommandError> cmd_ls(const ParsedArgs& args, std::ostream& out);
// Serves the workspace to an AI agent over standard input and output; standard
// output carries nothing but the protocol's messages.
[[nodiscard]] std::expected<int, CommandError> cmd_mcp(const ParsedArgs& args);
[[nodiscard]] std::expected<int, CommandError> cmd_run(const ParsedArgs& args, std::ostream& out, std::ostream& err);

}
