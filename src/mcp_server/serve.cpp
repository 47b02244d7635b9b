#include "mcp_server/serve.h"

#include "agent/access.h"

#include <unistd.h>

namespace quoll::mcp_server {

std::expected<void, ServeError> serve_stdio(const std::optional<std::string>& workspace, bool read_only)
{
    auto server = server_for(workspace, read_only);
    if (!server)
        return std::unexpected(server.error());
    return serve_until_off(std::move(*server), STDIN_FILENO, STDOUT_FILENO);
}

std::expected<void, ServeError> serve_until_off(std::shared_ptr<QuollMcp> server, int input_fd, int output_fd)
{
    agent_access::Switch access { server->access_path() };
    agent_log::Transport transport = server->transport();
    // The agent that closes our input has gone: nobody waits for the answers
    // of its calls, so they are cancelled and the serve ends at once.
    auto session = mcp_protocol::ServerSession::start(input_fd, output_fd, server,
        mcp_protocol::AtEndOfInput::CancelCalls);
    if (!session)
        return std::unexpected(ServeError { ServeError::Code::StartFailed, session.error().message() });

    // The watch ticks at once and then every period; between ticks the wait
    // is on the session's end, so an agent leaving ends the serve at once.
    for (;;) {
        if (!access.enabled()) {
            (*session)->cancel();
            agent_log::record_denied(transport, (*session)->client_name().value_or("unknown"), "disconnect");
            return std::unexpected(ServeError { ServeError::Code::AccessOff, {} });
        }
        if (auto end = (*session)->wait_for(ACCESS_WATCH_PERIOD)) {
            if (!*end)
                return std::unexpected(ServeError { ServeError::Code::SessionFailed, end->error().message() });
            return {};
        }
    }
}

}
