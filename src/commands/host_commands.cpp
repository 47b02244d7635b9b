/*
 * Fills in the defaults of the two panel commands: a missing `allow_write` means read-only, and an
 * unpinned registration drops the root before `host_registration` sees it.
 */
#include "commands/host_commands.h"

namespace quoll::commands {

host_registration::McpConnectInfo mcp_connect_info(std::optional<std::string> root, std::optional<bool> allow_write)
{
    return host_registration::connect_info(root, allow_write.value_or(false));
}

std::expected<std::string, host_registration::RegistrationError> mcp_add_to_host(std::string host, bool pinned,
    std::optional<std::string> root, std::optional<bool> allow_write)
{
    return host_registration::add_to_host(host, pinned ? root : std::nullopt, allow_write.value_or(false));
}

}
