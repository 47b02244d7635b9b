#pragma once

// Registering the program as an MCP server with outside AI hosts: what the
// Connect panel shows (the command line and JSON configuration to copy, and
// which hosts are found here), and the one-click edit of a host's JSON
// configuration file, which keeps a backup and replaces the file in one step.

#include "codec/record.h"
#include "commands/host_registration/registration_error.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quoll::host_registration {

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

// The texts pinned to `root` equal the unpinned ones when there is no root.
// What cannot be found is left out or reads as false; this never fails.
[[nodiscard]] McpConnectInfo connect_info(const std::optional<std::string>& root, bool allow_write);

// Writes the server entry into the named host's configuration file, pinned
// to `workspace` when one is given, and answers the success message. Only a
// missing or blank file counts as empty: one that cannot be read or parsed
// fails and is left untouched. The backup and the new file keep the file's
// permission bits; a symbolic link is written through to its target.
[[nodiscard]] std::expected<std::string, RegistrationError> add_to_host(const std::string& host,
    const std::optional<std::string>& workspace, bool allow_write);

}

template <>
struct quoll::codec::Record<quoll::host_registration::McpConnectInfo> {
    using T = quoll::host_registration::McpConnectInfo;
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
QUOLL_CODEC_DECLARE(quoll::host_registration::McpConnectInfo);
