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
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>
#include <utility>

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
    int release() { return std::exchange(m_fd, -1); }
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
// any of the same name; of two command variables with one name the later wins.
static std::vector<std::string> child_environment(const Command& command)
{
    auto is_set_by_command = [&](std::string_view name, size_t from) {
        for (size_t i = from; i < command.environment.size(); ++i)
            if (command.environment[i].first == name)
                return true;
        return false;
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (!is_set_by_command(text.substr(0, text.find('=')), 0))
            entries.emplace_back(text);
    }
    for (size_t i = 0; i < command.environment.size(); ++i) {
        const auto& [key, value] = command.environment[i];
        if (!is_set_by_command(key, i + 1))
            entries.push_back(key + "=" + value);
    }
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

// The child's end of one standard stream: a file action that puts it in
// place, or none when the child keeps this process's own.
static int connect_stream(posix_spawn_file_actions_t* actions, Stream stream, const Pipe& pipe, int target)
{
    switch (stream) {
    case Stream::Null:
        return ::posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case Stream::Pipe:
        return ::posix_spawn_file_actions_adddup2(actions, target == STDIN_FILENO ? pipe.read_end.get() : pipe.write_end.get(), target);
    case Stream::Inherit:
        return 0;
    }
    std::unreachable();
}

// A session of its own, an empty signal mask and default signal handling;
// the standard streams as asked, and every other descriptor closed.
static int prepare(SpawnSetup& setup, const Streams& streams, const Pipe& input, const Pipe& output, const Pipe& error)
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
    if (int failed = connect_stream(actions, streams.input, input, STDIN_FILENO))
        return failed;
    if (int failed = connect_stream(actions, streams.output, output, STDOUT_FILENO))
        return failed;
    if (int failed = connect_stream(actions, streams.error, error, STDERR_FILENO))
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
static std::error_code feed(Child& child, std::string_view& pending)
{
    ssize_t written = write_without_sigpipe(child.input(), pending);
    if (written < 0)
        return errno == EINTR || errno == EAGAIN ? std::error_code() : last_error();
    pending.remove_prefix(static_cast<size_t>(written));
    if (pending.empty())
        child.close_input();
    return {};
}

// Appends what is ready on `from`; true at end of stream.
static std::expected<bool, std::error_code> drain(int from, std::string& into)
{
    char buffer[READ_CHUNK];
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN)
            return false;
        return std::unexpected(last_error());
    }
    if (got == 0)
        return true;
    try {
        into.append(buffer, static_cast<size_t>(got));
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    return false;
}

// Feeds the input and collects both outputs until every stream is closed,
// all in one loop so that a child blocked writing can never wait on us while
// we wait on it.
static std::error_code exchange(Child& child, std::string_view pending, Outcome& outcome)
{
    if (child.input() >= 0 && pending.empty())
        child.close_input();
    // A write to a child that stopped reading must fail with EPIPE, not
    // stall this thread: the input end is made non-blocking.
    if (child.input() >= 0)
        ::fcntl(child.input(), F_SETFL, ::fcntl(child.input(), F_GETFL) | O_NONBLOCK);
    while (child.input() >= 0 || child.output() >= 0 || child.error() >= 0) {
        pollfd watched[3];
        nfds_t count = 0;
        if (child.input() >= 0)
            watched[count++] = { child.input(), POLLOUT, 0 };
        if (child.output() >= 0)
            watched[count++] = { child.output(), POLLIN, 0 };
        if (child.error() >= 0)
            watched[count++] = { child.error(), POLLIN, 0 };
        if (::poll(watched, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0)
                continue;
            if (watched[i].fd == child.input()) {
                if (watched[i].revents & (POLLERR | POLLHUP))
                    return std::make_error_code(std::errc::broken_pipe);
                if (auto failed = feed(child, pending))
                    return failed;
                continue;
            }
            bool is_output = watched[i].fd == child.output();
            auto ended = drain(watched[i].fd, is_output ? outcome.standard_output : outcome.standard_error);
            if (!ended)
                return ended.error();
            if (*ended && is_output)
                child.close_output();
            else if (*ended)
                child.close_error();
        }
    }
    return {};
}

static void close_descriptor(int& fd)
{
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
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

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_ended(other.m_ended)
    , m_input(std::exchange(other.m_input, -1))
    , m_output(std::exchange(other.m_output, -1))
    , m_error(std::exchange(other.m_error, -1))
{
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_ended = other.m_ended;
        m_input = std::exchange(other.m_input, -1);
        m_output = std::exchange(other.m_output, -1);
        m_error = std::exchange(other.m_error, -1);
    }
    return *this;
}

Child::~Child()
{
    release();
}

void Child::release()
{
    close_input();
    close_output();
    close_error();
    if (m_pid > 0) {
        signal_group(SIGKILL);
        (void)wait();
    }
}

void Child::close_input()
{
    close_descriptor(m_input);
}

void Child::close_output()
{
    close_descriptor(m_output);
}

void Child::close_error()
{
    close_descriptor(m_error);
}

void Child::signal_group(int signal) const
{
    if (m_pid > 0)
        ::kill(-m_pid, signal);
}

static std::optional<int> exit_status_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return std::nullopt;
}

std::optional<std::optional<int>> Child::try_wait()
{
    if (m_ended)
        return m_ended;
    if (m_pid <= 0)
        return std::optional<int>();
    int status = 0;
    pid_t got = ::waitpid(m_pid, &status, WNOHANG);
    if (got == 0 || (got < 0 && errno == EINTR))
        return std::nullopt;
    m_pid = -1;
    // ECHILD: someone else reaped it; it has ended all the same.
    m_ended = got < 0 ? std::optional<int>() : exit_status_of(status);
    return m_ended;
}

std::expected<std::optional<int>, std::error_code> Child::wait()
{
    if (m_ended)
        return *m_ended;
    if (m_pid <= 0)
        return std::optional<int>();
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) {
            m_pid = -1;
            m_ended = std::optional<int>();
            return std::unexpected(last_error());
        }
    }
    m_pid = -1;
    m_ended = exit_status_of(status);
    return *m_ended;
}

// How often a wait for a child without a process descriptor looks again.
static constexpr auto REAP_POLL_INTERVAL = std::chrono::milliseconds(10);

bool Child::wait_for(std::chrono::milliseconds limit)
{
    if (try_wait())
        return true;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // A process descriptor becomes readable when the child ends, so the wait
    // ends with it instead of at the next look.
    int process = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    while (true) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (process >= 0) {
            pollfd ended { process, POLLIN, 0 };
            (void)::poll(&ended, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, REAP_POLL_INTERVAL));
        }
        if (try_wait())
            break;
    }
    if (process >= 0)
        ::close(process);
    return m_pid <= 0 || try_wait().has_value();
}

static std::expected<Pipe, std::error_code> pipe_if(Stream stream)
{
    if (stream != Stream::Pipe)
        return Pipe {};
    return make_pipe();
}

std::expected<Child, std::error_code> spawn(const Command& command, Streams streams)
{
    auto output = pipe_if(streams.output);
    if (!output)
        return std::unexpected(output.error());
    auto error = pipe_if(streams.error);
    if (!error)
        return std::unexpected(error.error());
    // Made last, so that its failure alone is told apart by its category.
    auto input = pipe_if(streams.input);
    if (!input)
        return std::unexpected(std::error_code(input.error().value(), input_stream_category()));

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
    if (int failed = prepare(setup, streams, *input, *output, *error))
        return std::unexpected(std::error_code(failed, std::generic_category()));

    pid_t pid = 0;
    if (int failed = ::posix_spawnp(&pid, command.program.c_str(), setup.actions(), setup.attributes(), argv.data(), envp.data()))
        return std::unexpected(std::error_code(failed, std::generic_category()));

    // The child's ends close here: only the child keeps them, so end of
    // stream means the child (and whatever it left running with them) is
    // done with them.
    Child child;
    child.m_pid = pid;
    child.m_input = input->write_end.release();
    child.m_output = output->read_end.release();
    child.m_error = error->read_end.release();
    return child;
}

std::expected<Outcome, std::error_code> run_to_end(const Command& command, std::optional<std::string_view> input)
{
    auto child = spawn(command, { .input = input ? Stream::Pipe : Stream::Null });
    if (!child)
        return std::unexpected(child.error());
    Outcome outcome;
    std::error_code exchanged = exchange(*child, input.value_or(std::string_view()), outcome);
    // Closing our ends first lets a child still writing end on EPIPE rather
    // than block for ever while we wait for it.
    child->close_input();
    child->close_output();
    child->close_error();
    auto status = child->wait();
    if (exchanged)
        return std::unexpected(exchanged);
    if (!status)
        return std::unexpected(status.error());
    outcome.exit_status = *status;
    return outcome;
}

}
