#include "mcp/child_process.h"

#include "util/os_error.h"
#include "util/runtime.h"

#include <signal.h>

#include <mutex>
#include <utility>

namespace quoll::mcp {

ChildProcess::ChildProcess(child_process::Child child)
    : m_child(std::move(child))
{
}

ChildProcess::~ChildProcess()
{
    stop_away(false);
}

std::expected<ChildProcess, std::string> ChildProcess::start(const std::string& command,
    const std::vector<std::string>& args, const model::KeyValues& env)
{
    // A server that exits while we write to it must give us a write error,
    // not end the whole process with a broken-pipe signal; the process
    // ignores that signal anyway, this makes sure of it before any pipe exists.
    static std::once_flag ignore_broken_pipes;
    std::call_once(ignore_broken_pipes, [] { ::signal(SIGPIPE, SIG_IGN); });

    child_process::Command spawned { .program = command, .arguments = args, .environment = {} };
    for (const auto& entry : env)
        if (entry.enabled && !entry.key.empty())
            spawned.environment.emplace_back(entry.key, entry.value);
    auto child = child_process::spawn(spawned,
        { .input = child_process::Stream::Pipe, .output = child_process::Stream::Pipe,
            .error = child_process::Stream::Inherit });
    if (!child)
        return std::unexpected(util::os_error_text(child.error()));
    return ChildProcess(std::move(*child));
}

// Asked to terminate, then killed: for a server that stayed after its
// input closed.
static void end_server(child_process::Child child)
{
    child.signal_group(SIGTERM);
    if (child.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(TERMINATE_GRACE)))
        return;
    child.signal_group(SIGKILL);
    (void)child.wait();
}

void ChildProcess::stop()
{
    stop_away(true);
}

// The polite end first: MCP servers over standard input leave when it
// closes.
void ChildProcess::stop_away(bool wait_here)
{
    if (!m_child)
        return;
    child_process::Child child = std::move(*m_child);
    m_child.reset();
    child.close_input();
    child.close_output();
    auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(INPUT_CLOSED_GRACE);
    if (wait_here && child.wait_for(grace))
        return;
    runtime::spawn_blocking([child = std::move(child), grace, wait_here]() mutable {
        if (!wait_here && child.wait_for(grace))
            return;
        end_server(std::move(child));
    });
}

}
