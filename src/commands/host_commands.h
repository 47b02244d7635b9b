#pragma once

// The Connect panel's two commands: what it shows, and the one-click
// registration with an AI host (host_registration does the work).

#include "commands/host_registration/host_registration.h"

#include <expected>
#include <optional>
#include <string>

namespace quoll::commands {

[[nodiscard]] host_registration::McpConnectInfo mcp_connect_info(std::optional<std::string> root,
    std::optional<bool> allow_write);

// The entry is pinned to `root` only when `pinned` is true and a root is given.
[[nodiscard]] std::expected<std::string, host_registration::RegistrationError> mcp_add_to_host(std::string host,
    bool pinned, std::optional<std::string> root, std::optional<bool> allow_write);

}
