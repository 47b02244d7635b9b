#pragma once

// An MCP server started as a child process: its standard input and output
// are our pipes, its standard error is ours. It runs in a session of its
// own, inherits no other descriptor and no ignored signal, and is always
// reaped. What is ours here is only how a server is asked to leave.

#include "model/key_value.h"
#include "util/child_process.h"

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quoll::mcp {

// How long a server may take to leave on its own once its input closed: a
// server that leaves at the end of its input does so at once; one that
// ignores it is not waited for long.
inline constexpr auto INPUT_CLOSED_GRACE = std::chrono::milliseconds(250);
// How long it may take to leave once asked to terminate, before it is killed.
inline constexpr auto TERMINATE_GRACE = std::chrono::seconds(2);

class ChildProcess {
public:
    // Starts `command` (searched on the path, as given) with `args`; the
    // enabled entries with a key are added to our environment, later ones
    // winning. The error is the operating system's text.
    [[nodiscard]] static std::expected<ChildProcess, std::string> start(const std::string& command,
        const std::vector<std::string>& args, const model::KeyValues& env);

    ChildProcess(ChildProcess&& other) noexcept
        : m_child(std::exchange(other.m_child, std::nullopt))
    {
    }
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    // Our ends: we read the child's output from `from_child` and write its
    // input to `to_child`.
    [[nodiscard]] int from_child() const { return m_child ? m_child->output() : -1; }
    [[nodiscard]] int to_child() const { return m_child ? m_child->input() : -1; }
    [[nodiscard]] pid_t pid() const { return m_child ? m_child->pid() : -1; }

    // Closes our ends and gives the server INPUT_CLOSED_GRACE to leave, as
    // servers do at the end of their input; one that stays is then asked to
    // terminate, and killed, away from the caller's thread. Always reaped.
    // More than once is harmless; dropping the handle does all of it away
    // from the caller's thread.
    void stop();

private:
    explicit ChildProcess(child_process::Child child);
    void stop_away(bool wait_here);

    std::optional<child_process::Child> m_child;
};

}
