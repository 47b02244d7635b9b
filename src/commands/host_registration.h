#pragma once

// Registering the program as an MCP server with outside AI hosts: what the
// Connect panel shows (the command line and JSON configuration to copy, and
// which hosts are found here), and the one-click edit of a host's JSON
// configuration file, which keeps a backup and replaces the file in one step.

#include "codec/record.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quoll::commands {

struct McpConnectInfo {
    std::string binary_path;
    std::string json_config;
    std::string cli_command;
    std::string pinned_json_config;
    std::string pinned_cli_command;
    bool clear_on_exit = true;
    bool cli_secrets = false;
    std::vector<std::string> detected_hosts;
};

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
// ".claude.json" under HOME, or under USERPROFILE when HOME is not set.
[[nodiscard]] std::optional<std::filesystem::path> claude_code_config();

[[nodiscard]] McpConnectInfo mcp_connect_info(std::optional<std::string> root, std::optional<bool> allow_write);

// Writes the server entry into the named host's configuration file. Only a
// missing or blank file counts as empty: one that cannot be read or parsed
// fails and is left untouched. The backup and the new file keep the file's
// permission bits; a symbolic link is written through to its target.
[[nodiscard]] std::expected<std::string, std::string> mcp_add_to_host(std::string host, bool pinned,
    std::optional<std::string> root, std::optional<bool> allow_write);

}

template <>
struct quoll::codec::Record<quoll::commands::McpConnectInfo> {
    using T = quoll::commands::McpConnectInfo;
    static constexpr std::string_view name = "McpConnectInfo";
    static constexpr auto fields = std::tuple {
        field("binaryPath", &T::binary_path).required(),
        field("jsonConfig", &T::json_config).required(),
        field("cliCommand", &T::cli_command).required(),
        field("pinnedJsonConfig", &T::pinned_json_config).required(),
        field("pinnedCliCommand", &T::pinned_cli_command).required(),
        field("clearOnExit", &T::clear_on_exit).required(),
        field("cliSecrets", &T::cli_secrets).required(),
        field("detectedHosts", &T::detected_hosts).required(),
    };
};
