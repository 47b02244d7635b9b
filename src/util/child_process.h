#pragma once

// Starts outside programs: run to their end with everything they wrote
// handed back, for tools the system drives step by step (git), or kept
// running with pipes to talk to them (MCP servers). The child is never
// started through a shell, so no argument is ever re-read as shell syntax.
//
// Every child starts in a session of its own, with no controlling terminal,
// so nothing it runs (ssh among them) can stop to ask on the user's terminal;
// it inherits no descriptor beyond its three standard streams, so no vault,
// socket or lock file held open here leaks into it; and it gets the default
// disposition of every signal, whatever this process ignores.

#include <sys/types.h>

#include <chrono>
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
    // variable of the same name; of two entries with one name the later wins.
    std::vector<std::pair<std::string, std::string>> environment;
};

struct Outcome {
    // The exit status when the child exited; nothing when a signal ended it.
    std::optional<int> exit_status;
    std::string standard_output;
    std::string standard_error;

    bool succeeded() const { return exit_status == 0; }
};

// What one of the child's standard streams is connected to.
enum class Stream {
    Null,    // /dev/null
    Pipe,    // a pipe whose other end the Child handle holds
    Inherit, // this process's own stream
};

struct Streams {
    Stream input = Stream::Null;
    Stream output = Stream::Pipe;
    Stream error = Stream::Pipe;
};

// A started child process: our ends of its pipes (each -1 when that stream
// is not a pipe) and its id. Move-only. A handle dropped before the child
// was reaped kills the child's process group and reaps it, so no child is
// ever left behind as a zombie; callers with a gentler way to end it do so
// first.
class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Our ends: we write the child's input to `input` and read its outputs.
    [[nodiscard]] int input() const { return m_input; }
    [[nodiscard]] int output() const { return m_output; }
    [[nodiscard]] int error() const { return m_error; }
    void close_input();
    void close_output();
    void close_error();

    // Signals the child's process group (it leads a session of its own).
    void signal_group(int signal) const;
    // The exit status once the child has ended (nothing inside when a
    // signal ended it); nothing while it still runs. Never blocks.
    [[nodiscard]] std::optional<std::optional<int>> try_wait();
    // Waits at most `limit` for the child's end; true once it has ended and
    // been reaped.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds limit);
    // Waits for the child's end and reaps it.
    [[nodiscard]] std::expected<std::optional<int>, std::error_code> wait();

private:
    friend std::expected<Child, std::error_code> spawn(const Command& command, Streams streams);
    Child() = default;
    void release();

    pid_t m_pid = -1; // until reaped
    std::optional<std::optional<int>> m_ended; // the exit status, once reaped
    int m_input = -1;
    int m_output = -1;
    int m_error = -1;
};

// Starts the command with its streams connected as asked. Every set-up step
// is checked: a failure is the operating system's error and starts nothing.
[[nodiscard]] std::expected<Child, std::error_code> spawn(const Command& command, Streams streams);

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
