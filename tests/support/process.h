#pragma once

// Runs a shell command for a test, the way oracles and reference tools are
// run: the command goes to /bin/sh through popen, its standard output comes
// back whole together with its exit status. Standard error is left alone, so
// a tool's complaint shows in the test log.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quoll::test {

struct CommandResult {
    // The command's exit status; -1 when it could not be started or a signal ended it.
    int status = -1;
    std::string output;
};

// How the text handed to run_command reaches the command.
enum class InputVia {
    // The command reads it on its standard input.
    StandardInput,
    // It goes into a temporary file, whose path is added as the command's last argument.
    FileArgument,
};

// `text` in single quotes for /bin/sh, any single quote in it spelled '\''.
inline std::string shell_quote(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The exit status in a raw wait status, or -1 when the process did not exit normally.
inline int exit_status(int raw)
{
    if (raw == -1 || !WIFEXITED(raw))
        return -1;
    return WEXITSTATUS(raw);
}

inline CommandResult run_command(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    result.status = exit_status(::pclose(pipe));
    return result;
}

// Runs `command` with `input` handed over as `via` says. The temporary input
// file is removed once the command has finished; when it cannot be made, the
// command does not run and the status is -1.
inline CommandResult run_command(const std::string& command, std::string_view input, InputVia via)
{
    std::string path = (std::filesystem::temp_directory_path() / "quoll-input-XXXXXX").string();
    int fd = ::mkstemp(path.data());
    if (fd < 0)
        return {};
    ::close(fd);
    std::ofstream(path, std::ios::binary) << input;
    std::string full_command = via == InputVia::StandardInput ? "( " + command + "\n) < " + shell_quote(path)
                                                              : command + " " + shell_quote(path);
    CommandResult result = run_command(full_command);
    ::unlink(path.c_str());
    return result;
}

}
