#include "agent/access.h"
#include "agent/agent_log.h"
#include "cli/command.h"
#include "mcp_server/agent_broker/client.h"
#include "mcp_server/quoll_mcp.h"
#include "mcp_server/serve.h"

#include <csignal>
#include <filesystem>
#include <variant>

namespace quoll::cli {

// The application runs in a folder of its own, so a relative folder would
// name another place there; it travels made absolute (not resolved further).
static std::optional<std::string> workspace_for_app(const std::optional<std::string>& workspace)
{
    if (!workspace || workspace->empty())
        return workspace;
    std::error_code failed;
    auto absolute = std::filesystem::absolute(*workspace, failed);
    if (failed)
        return workspace;
    return absolute.string();
}

std::expected<int, CommandError> cmd_mcp(const ParsedArgs& args)
{
    // The switch comes first: with access off, nothing is served and no
    // socket is touched.
    if (!agent_access::enabled()) {
        agent_log::record_denied(agent_log::Transport::Headless, "unknown", "connect");
        return std::unexpected(CommandError { std::string(mcp_server::ACCESS_OFF_MESSAGE) });
    }
    // An agent that goes away mid-answer makes the next write an ordinary
    // error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    agent_broker::Hello hello { agent_broker::PROTOCOL_VERSION, workspace_for_app(args.workspace), args.allow_write };
    auto outcome = agent_broker::connect(hello);
    if (auto* refused = std::get_if<agent_broker::Refused>(&outcome))
        return std::unexpected(CommandError { refused->error.message() });
    if (auto* connected = std::get_if<agent_broker::Connected>(&outcome)) {
        auto relayed = agent_broker::relay(*connected);
        if (!relayed)
            return std::unexpected(CommandError { relayed.error().message() });
        return EXIT_OK;
    }
    // Nobody listens: the agent is served here.
    auto served = mcp_server::serve_stdio(args.workspace, !args.allow_write);
    if (!served)
        return std::unexpected(CommandError { served.error().message() });
    return EXIT_OK;
}

}
