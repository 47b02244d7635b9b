#pragma once

// A real Secret Service for the tests: a private D-Bus session bus and a
// gnome-keyring-daemon on it, both started on first use and stopped when the
// test program ends, with HOME and the keyring folder in a temporary folder.
// The address goes into DBUS_SESSION_BUS_ADDRESS before any keyring call, and
// into QUOLL_TEST_KEYRING_BUS so that a re-executed child process (a death
// test) uses the same peer instead of starting its own.

#include "support/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quoll::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts `argv` with `environment` added; its standard input receives
    // `input` and is then closed; its standard output is returned line by
    // line through first_line().
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const std::string& input)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return false;
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env_texts;
        for (char** entry = environ; *entry; ++entry)
            env_texts.emplace_back(*entry);
        for (const auto& entry : environment)
            env_texts.push_back(entry);
        std::vector<char*> env;
        for (auto& entry : env_texts)
            env.push_back(entry.data());
        env.push_back(nullptr);

        m_quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_t pid = ::fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            // Only async-signal-safe calls until exec. The peer dies with us
            // even when the test program crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            // The daemons' chatter would drown the test report.
            if (m_quiet >= 0)
                ::dup2(m_quiet, 2);
            ::execvpe(args[0], args.data(), env.data());
            ::_exit(127);
        }
        m_pid = pid;
        if (m_quiet >= 0)
            ::close(m_quiet);
        ::close(in[0]);
        ::close(out[1]);
        if (!input.empty())
            (void)::write(in[1], input.data(), input.size());
        ::close(in[1]);
        m_output = out[0];
        return true;
    }

    pid_t pid() const { return m_pid; }

    std::string first_line()
    {
        std::string line;
        char c;
        while (::read(m_output, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }

    void stop()
    {
        if (m_output >= 0)
            ::close(m_output);
        m_output = -1;
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    int m_quiet = -1;
};

// A session bus that serves only what connects to it: no service files, so
// nothing is started on demand.
class PrivateBus {
public:
    bool start(const std::filesystem::path& folder)
    {
        std::filesystem::path config = folder / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
            + folder.string()
            + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
              "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        if (!m_daemon.start({ "dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address" }, {}, ""))
            return false;
        m_address = m_daemon.first_line();
        return !m_address.empty();
    }

    const std::string& address() const { return m_address; }
    void stop() { m_daemon.stop(); }

private:
    ChildProcess m_daemon;
    std::string m_address;
};

class KeyringPeer {
public:
    static constexpr const char* REUSE_VARIABLE = "QUOLL_TEST_KEYRING_BUS";

    // The shared peer; the bus address is in the environment once this returns.
    static KeyringPeer& shared()
    {
        static KeyringPeer peer;
        return peer;
    }

    bool ready() const { return m_ready; }
    const std::string& address() const { return m_address; }
    // The keyring daemon's process, for tests that make it hang; -1 when this
    // process reuses a peer started by its parent.
    pid_t keyring_pid() const { return m_keyring.pid(); }

private:
    KeyringPeer()
    {
        if (const char* inherited = std::getenv(REUSE_VARIABLE); inherited && *inherited) {
            m_address = inherited;
            ::setenv("DBUS_SESSION_BUS_ADDRESS", inherited, 1);
            m_ready = true;
            return;
        }
        char pattern[] = "/tmp/quoll-keyring-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        m_folder = pattern;
        for (const char* sub : { "home", "data", "run" })
            std::filesystem::create_directories(m_folder / sub);
        std::filesystem::permissions(m_folder / "run", std::filesystem::perms::owner_all);
        if (!m_bus.start(m_folder))
            return;
        m_address = m_bus.address();
        std::vector<std::string> environment = {
            "DBUS_SESSION_BUS_ADDRESS=" + m_address,
            "HOME=" + (m_folder / "home").string(),
            "XDG_DATA_HOME=" + (m_folder / "data").string(),
            "XDG_RUNTIME_DIR=" + (m_folder / "run").string(),
        };
        // --unlock reads the login keyring's password from standard input
        // and creates that keyring, unlocked, on first use.
        if (!m_keyring.start({ "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" }, environment,
                "test-password"))
            return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
        ::setenv(REUSE_VARIABLE, m_address.c_str(), 1);
        m_ready = std::system("gdbus wait --session --timeout 60 org.freedesktop.secrets") == 0;
    }

    ~KeyringPeer()
    {
        m_keyring.stop();
        m_bus.stop();
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }

    std::filesystem::path m_folder;
    PrivateBus m_bus;
    ChildProcess m_keyring;
    std::string m_address;
    bool m_ready = false;
};

}

namespace quoll::test {

// A service-name stem that no other test or run has used on the shared peer.
inline std::string fresh_service_stem()
{
    static int counter = 0;
    return "test." + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Standard output of a shell command, or nothing when it fails.
inline std::optional<std::string> command_output(const std::string& command)
{
    auto result = run_command(command);
    if (result.status != 0)
        return std::nullopt;
    return result.output;
}

}

namespace quoll::test {

// A read's value for comparisons, with a failure shown as "error: " and its text.
template <class Error>
std::optional<std::string> read_value(const std::expected<std::optional<std::string>, Error>& read)
{
    if (!read)
        return "error: " + read.error().message();
    return *read;
}

}
