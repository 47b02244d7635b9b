#include "agent/access.h"
#include "agent/agent_log.h"
#include "cli/command.h"
#include "mcp_server/quoll_mcp.h"
#include "mcp_server/serve.h"

#include <csignal>

namespace quoll::cli {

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
    // FIXME: relaying to a running application's agent socket arrives with
    // the broker; until then every agent is served headless.
    auto served = mcp_server::serve_stdio(args.workspace, !args.allow_write);
    if (!served)
        return std::unexpected(CommandError { served.error() });
    return EXIT_OK;
}

}
