#include "mcp/child_process.h"

#include "util/os_error.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace quoll::mcp {

// How long a server may take to leave on its own once its input closed, and
// then once asked to terminate, before it is killed.
static constexpr auto GRACE = std::chrono::seconds(2);

static std::string errno_text(int error)
{
    return util::os_error_text(std::error_code(error, std::generic_category()));
}

ChildProcess::ChildProcess(pid_t pid, int from_child, int to_child)
    : m_pid(pid)
    , m_from_child(from_child)
    , m_to_child(to_child)
{
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_from_child(std::exchange(other.m_from_child, -1))
    , m_to_child(std::exchange(other.m_to_child, -1))
{
}

ChildProcess::~ChildProcess()
{
    stop();
}

std::expected<ChildProcess, std::string> ChildProcess::start(const std::string& command,
    const std::vector<std::string>& args, const model::KeyValues& env)
{
    // A server that exits while we write to it must give us a write error,
    // not end the whole process with a broken-pipe signal; the process
    // ignores that signal anyway, this makes sure of it before any pipe exists.
    static std::once_flag ignore_broken_pipes;
    std::call_once(ignore_broken_pipes, [] { ::signal(SIGPIPE, SIG_IGN); });

    // Our environment with the entries set on top, in order.
    std::map<std::string, std::string> variables;
    std::vector<std::string> order;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        auto key = text.substr(0, equals);
        if (variables.emplace(key, text.substr(equals + 1)).second)
            order.push_back(key);
    }
    for (const auto& entry : env) {
        if (!entry.enabled || entry.key.empty())
            continue;
        if (variables.insert_or_assign(entry.key, entry.value).second)
            order.push_back(entry.key);
    }
    std::vector<std::string> env_texts;
    for (const auto& key : order)
        env_texts.push_back(key + "=" + variables[key]);
    std::vector<char*> envp;
    for (auto& text : env_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_texts { command };
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argv_texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0)
        return std::unexpected(errno_text(errno));
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(to_child[0]);
        ::close(to_child[1]);
        return std::unexpected(errno_text(error));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // Nothing of ours but the three standard descriptors reaches the server.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // We ignore broken pipes; the server gets the ordinary behaviour back.
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Its own session: no terminal of ours, and one group to end at disconnect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int error = ::posix_spawnp(&pid, command.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (error != 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return std::unexpected(errno_text(error));
    }
    return ChildProcess(pid, from_child[0], to_child[1]);
}

static bool reaped_within(pid_t pid, std::chrono::steady_clock::duration limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::stop()
{
    if (m_to_child >= 0)
        ::close(std::exchange(m_to_child, -1));
    if (m_pid > 0) {
        pid_t pid = std::exchange(m_pid, -1);
        if (!reaped_within(pid, GRACE)) {
            ::kill(-pid, SIGTERM);
            if (!reaped_within(pid, GRACE)) {
                ::kill(-pid, SIGKILL);
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            }
        }
    }
    if (m_from_child >= 0)
        ::close(std::exchange(m_from_child, -1));
}

}
