#pragma once

// Runs an outside program to its end and hands back everything it wrote, for
// tools the system drives step by step (git). The child is never started
// through a shell, so no argument is ever re-read as shell syntax.
//
// Every child starts in a session of its own, with no controlling terminal,
// so nothing it runs (ssh among them) can stop to ask on the user's terminal;
// it inherits no descriptor beyond its three standard streams, so no vault,
// socket or lock file held open here leaks into it; and it gets the default
// disposition of every signal, whatever this process ignores.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quoll::child_process {

struct Command {
    // Looked up on this process's search path unless it contains a "/".
    std::string program;
    // What follows the program's name, each handed over as one argument.
    std::vector<std::string> arguments;
    // Set in the child's copy of this process's environment, replacing a
    // variable of the same name.
    std::vector<std::pair<std::string, std::string>> environment;
};

struct Outcome {
    // The exit status when the child exited; nothing when a signal ended it.
    std::optional<int> exit_status;
    std::string standard_output;
    std::string standard_error;

    bool succeeded() const { return exit_status == 0; }
};

// Starts the command and waits for it to end, collecting both output streams
// whole. Standard input reads from /dev/null when `input` is absent; otherwise
// it is a pipe that receives exactly the bytes of `input` and is then closed.
// Fails with the operating system's error when the program cannot be started
// (not found, not executable), when a stream cannot be read or the input
// cannot be written (a child that exits without reading its input gives
// EPIPE), or when memory for the output runs out; the child has always been
// waited for by then.
// A pipe for the child's standard input that cannot be made is told apart
// from the other failures: its error is of `input_stream_category()`, with
// the system's error number as its value.
[[nodiscard]] std::expected<Outcome, std::error_code> run_to_end(const Command& command, std::optional<std::string_view> input = std::nullopt);

[[nodiscard]] const std::error_category& input_stream_category();

}
