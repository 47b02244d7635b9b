#pragma once

// What an AI host needs to start the program as its MCP server: the
// executable, its arguments, and the same as a command line to paste into a
// shell or a JSON configuration to paste into a host's file.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::host_registration {

// The name the server is registered under, and the one it had under the
// program's former identity, which is removed on every registration.
inline constexpr std::string_view SERVER_NAME = "quoll";
inline constexpr std::string_view FORMER_SERVER_NAME = "larkspur";

// APPIMAGE when set and not empty, else the running executable, else "quoll".
[[nodiscard]] std::string self_binary_path();
// "mcp", then "--allow-write" when writes are allowed, then "--workspace" and the folder.
[[nodiscard]] std::vector<std::string> mcp_args(const std::optional<std::string>& workspace, bool allow_write);
// One word for a POSIX shell: left as it is when made only of safe characters, else single-quoted.
[[nodiscard]] std::string shell_arg(std::string_view text);
[[nodiscard]] std::string mcp_cli_command(const std::string& binary, const std::optional<std::string>& workspace,
    bool allow_write);
[[nodiscard]] std::string mcp_json_config(const std::string& binary, const std::optional<std::string>& workspace,
    bool allow_write);
// The entry a host's configuration keeps under the server name: `args`,
// `command` and, for a host that wants the transport named, `type` "stdio".
[[nodiscard]] nlohmann::ordered_json server_entry(const std::string& binary, const std::optional<std::string>& workspace,
    bool allow_write, bool typed);

}
