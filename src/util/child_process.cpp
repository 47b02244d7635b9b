#include "util/child_process.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quoll::child_process {

// Read in pieces of this size; a pipe holds 64 KiB by default on Linux.
static constexpr size_t READ_CHUNK = 65536;

static std::error_code last_error()
{
    return std::error_code(errno, std::generic_category());
}

namespace {

// One end of a pipe, closed when it goes out of scope or is handed to the child.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Descriptor() { close(); }

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Descriptor read_end;
    Descriptor write_end;
};

// The spawn attributes and file actions, destroyed on every path out.
class SpawnSetup {
public:
    SpawnSetup()
    {
        m_attributes_ready = ::posix_spawnattr_init(&m_attributes) == 0;
        m_actions_ready = ::posix_spawn_file_actions_init(&m_actions) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup()
    {
        if (m_attributes_ready)
            ::posix_spawnattr_destroy(&m_attributes);
        if (m_actions_ready)
            ::posix_spawn_file_actions_destroy(&m_actions);
    }

    bool ready() const { return m_attributes_ready && m_actions_ready; }
    posix_spawnattr_t* attributes() { return &m_attributes; }
    posix_spawn_file_actions_t* actions() { return &m_actions; }

private:
    posix_spawnattr_t m_attributes {};
    posix_spawn_file_actions_t m_actions {};
    bool m_attributes_ready = false;
    bool m_actions_ready = false;
};

}

static std::expected<Pipe, std::error_code> make_pipe()
{
    int ends[2];
    // Close-on-exec, so a child started by another thread meanwhile cannot
    // inherit our ends and hold the pipe open.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(last_error());
    return Pipe { Descriptor(ends[0]), Descriptor(ends[1]) };
}

// This process's environment with the command's variables put in place of
// any of the same name.
static std::vector<std::string> child_environment(const Command& command)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool is_replaced = false;
        for (const auto& [key, value] : command.environment)
            is_replaced = is_replaced || name == key;
        if (!is_replaced)
            entries.emplace_back(text);
    }
    for (const auto& [key, value] : command.environment)
        entries.push_back(key + "=" + value);
    return entries;
}

static std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A session of its own, an empty signal mask and default signal handling;
// standard input from `input_end` (or /dev/null), the outputs to the pipes,
// and every other descriptor closed.
static int prepare(SpawnSetup& setup, const Descriptor* input_end, const Pipe& output, const Pipe& error)
{
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (int failed = ::posix_spawnattr_setflags(setup.attributes(), flags))
        return failed;
    if (int failed = ::posix_spawnattr_setsigmask(setup.attributes(), &none))
        return failed;
    if (int failed = ::posix_spawnattr_setsigdefault(setup.attributes(), &all))
        return failed;

    auto* actions = setup.actions();
    int failed = input_end ? ::posix_spawn_file_actions_adddup2(actions, input_end->get(), STDIN_FILENO)
                           : ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (failed)
        return failed;
    if ((failed = ::posix_spawn_file_actions_adddup2(actions, output.write_end.get(), STDOUT_FILENO)))
        return failed;
    if ((failed = ::posix_spawn_file_actions_adddup2(actions, error.write_end.get(), STDERR_FILENO)))
        return failed;
    return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
}

// A write to a pipe whose reader has gone raises SIGPIPE in the writing
// thread, which would end the whole process unless it ignores the signal.
// The signal is blocked for this one write, and one it raised is taken back
// before the mask is restored, so the write only reports EPIPE.
static ssize_t write_without_sigpipe(int fd, std::string_view bytes)
{
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);

    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    int saved = errno;
    if (written < 0 && saved == EPIPE && !was_pending) {
        timespec no_wait {};
        ::sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return written;
}

// Writes what `poll` says fits without blocking; EPIPE when the child closed
// its input early.
static std::error_code feed(Descriptor& input, std::string_view& pending)
{
    ssize_t written = write_without_sigpipe(input.get(), pending);
    if (written < 0)
        return errno == EINTR || errno == EAGAIN ? std::error_code() : last_error();
    pending.remove_prefix(static_cast<size_t>(written));
    if (pending.empty())
        input.close();
    return {};
}

// Appends what is ready on `from`; closes it at end of stream.
static std::error_code drain(Descriptor& from, std::string& into)
{
    char buffer[READ_CHUNK];
    ssize_t got = ::read(from.get(), buffer, sizeof buffer);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN ? std::error_code() : last_error();
    if (got == 0) {
        from.close();
        return {};
    }
    try {
        into.append(buffer, static_cast<size_t>(got));
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    return {};
}

// Feeds the input and collects both outputs until every stream is closed,
// all in one loop so that a child blocked writing can never wait on us while
// we wait on it.
static std::error_code exchange(Descriptor& input, std::string_view pending, Descriptor& output, Descriptor& error, Outcome& outcome)
{
    if (input.is_open() && pending.empty())
        input.close();
    // A write to a child that stopped reading must fail with EPIPE, not
    // stall this thread: the input end is made non-blocking.
    if (input.is_open())
        ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) | O_NONBLOCK);
    while (input.is_open() || output.is_open() || error.is_open()) {
        pollfd watched[3];
        nfds_t count = 0;
        if (input.is_open())
            watched[count++] = { input.get(), POLLOUT, 0 };
        if (output.is_open())
            watched[count++] = { output.get(), POLLIN, 0 };
        if (error.is_open())
            watched[count++] = { error.get(), POLLIN, 0 };
        if (::poll(watched, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0)
                continue;
            std::error_code failed;
            if (watched[i].fd == input.get())
                failed = watched[i].revents & (POLLERR | POLLHUP) ? std::make_error_code(std::errc::broken_pipe) : feed(input, pending);
            else if (watched[i].fd == output.get())
                failed = drain(output, outcome.standard_output);
            else
                failed = drain(error, outcome.standard_error);
            if (failed)
                return failed;
        }
    }
    return {};
}

static std::expected<std::optional<int>, std::error_code> wait_for(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(last_error());
    }
    if (WIFEXITED(status))
        return std::optional<int>(WEXITSTATUS(status));
    return std::optional<int>();
}

namespace {
class InputStreamCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "child standard input"; }
    std::string message(int value) const override
    {
        return "no standard input for the child: " + std::generic_category().message(value);
    }
};
}

const std::error_category& input_stream_category()
{
    static const InputStreamCategory CATEGORY;
    return CATEGORY;
}

std::expected<Outcome, std::error_code> run_to_end(const Command& command, std::optional<std::string_view> input)
{
    auto output = make_pipe();
    if (!output)
        return std::unexpected(output.error());
    auto error = make_pipe();
    if (!error)
        return std::unexpected(error.error());
    Pipe input_pipe;
    if (input) {
        auto made = make_pipe();
        if (!made)
            return std::unexpected(std::error_code(made.error().value(), input_stream_category()));
        input_pipe = std::move(*made);
    }

    std::vector<std::string> argument_texts;
    std::vector<std::string> environment_texts;
    try {
        argument_texts.reserve(command.arguments.size() + 1);
        argument_texts.push_back(command.program);
        argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
        environment_texts = child_environment(command);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    auto argv = pointers_to(argument_texts);
    auto envp = pointers_to(environment_texts);

    SpawnSetup setup;
    if (!setup.ready())
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    if (int failed = prepare(setup, input ? &input_pipe.read_end : nullptr, *output, *error))
        return std::unexpected(std::error_code(failed, std::generic_category()));

    pid_t child = 0;
    if (int failed = ::posix_spawnp(&child, command.program.c_str(), setup.actions(), setup.attributes(), argv.data(), envp.data()))
        return std::unexpected(std::error_code(failed, std::generic_category()));

    // Only the child keeps these ends, so end of stream means the child
    // (and whatever it left running with them) is done with them.
    output->write_end.close();
    error->write_end.close();
    input_pipe.read_end.close();

    Outcome outcome;
    std::error_code exchanged = exchange(input_pipe.write_end, input.value_or(std::string_view()), output->read_end, error->read_end, outcome);
    // Closing our ends first lets a child still writing end on EPIPE rather
    // than block for ever while we wait for it.
    input_pipe.write_end.close();
    output->read_end.close();
    error->read_end.close();
    auto status = wait_for(child);
    if (exchanged)
        return std::unexpected(exchanged);
    if (!status)
        return std::unexpected(status.error());
    outcome.exit_status = *status;
    return outcome;
}

}
