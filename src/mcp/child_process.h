#pragma once

// An MCP server started as a child process: its standard input and output
// are our pipes, its standard error is ours. It runs in a session of its
// own, inherits no other descriptor, and is always reaped.

#include "model/key_value.h"

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace quoll::mcp {

class ChildProcess {
public:
    // Starts `command` (searched on the path, as given) with `args`; the
    // enabled entries with a key are added to our environment, later ones
    // winning. The error is the operating system's text.
    [[nodiscard]] static std::expected<ChildProcess, std::string> start(const std::string& command,
        const std::vector<std::string>& args, const model::KeyValues& env);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    // Our ends: we read the child's output from `from_child` and write its
    // input to `to_child`.
    [[nodiscard]] int from_child() const { return m_from_child; }
    [[nodiscard]] int to_child() const { return m_to_child; }
    [[nodiscard]] pid_t pid() const { return m_pid; }

    // Closes its input, gives it a moment to leave, then ends its process
    // group, and reaps it. More than once is harmless.
    void stop();

private:
    ChildProcess(pid_t pid, int from_child, int to_child);

    pid_t m_pid = -1;
    int m_from_child = -1;
    int m_to_child = -1;
};

}
