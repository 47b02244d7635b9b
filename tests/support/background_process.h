#pragma once

// A program a test starts and leaves running while it looks at it: the real
// quoll window, an X server. Stopped by its own pid when the object goes.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quoll::test {

class BackgroundProcess {
public:
    // `environment` is set on top of this process's own; output goes to the
    // two files (or /dev/null when empty).
    BackgroundProcess(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> environment,
        const std::filesystem::path& out = {}, const std::filesystem::path& err = {}, int keep_fd = -1)
    {
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        ::setpgid(0, 0);
        for (const auto& [name, value] : environment) {
            if (value.empty())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        int o = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keep_fd)
                ::close(fd);
        }
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    ~BackgroundProcess() { stop(); }

    pid_t pid() const { return m_pid; }

    // Whether the process still runs; reaps it once it has ended.
    bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid > 0;
    }

    // The exit status once the process has ended within `limit`; nothing
    // when it still runs (or a signal ended it).
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0) {
            int status = 0;
            pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                if (WIFEXITED(status))
                    return WEXITSTATUS(status);
                return std::nullopt;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        // The process group: the window's web processes go with it.
        ::kill(-m_pid, SIGTERM);
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

}
