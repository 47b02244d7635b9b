#pragma once

// Test peers on 127.0.0.1 at free ports: a child process started by a test
// and stopped (by its own pid) when the Peer goes away, plus the small
// helpers the engine's network tests share.

#include "support/temp_folder.h"
#include "support/file_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quoll::test {

// Readiness, not timing: how long a peer may take to start listening
// before the test gives up on it.
constexpr int PEER_START_ATTEMPTS = 400;
constexpr std::chrono::milliseconds PEER_START_PAUSE { 25 };

// Whether nothing holds `port` on the loopback address right now.
inline bool port_is_free(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A port for a peer to listen on. It is taken from just below the kernel's
// ephemeral range: between choosing it and the peer binding it, no outgoing
// connection of a parallel test can take it as its source port, which a
// port from the ephemeral range allows.
inline int free_port()
{
    int lowest_ephemeral = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range)
        range >> lowest_ephemeral;
    constexpr int SPAN = 10000;
    if (lowest_ephemeral > SPAN + 1024) {
        static std::mt19937 random(std::random_device {}() ^ static_cast<unsigned>(::getpid()));
        std::uniform_int_distribution<int> pick(lowest_ephemeral - SPAN, lowest_ephemeral - 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            int port = pick(random);
            if (port_is_free(port))
                return port;
        }
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool accepts(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // On loopback a connect to a port nobody listens on can pick that same
    // port as its source and connect to itself: that is no listener.
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_port == address.sin_port)
        ok = false;
    ::close(fd);
    return ok;
}

inline void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A child process listening on `port`; constructed only once it accepts.
class Peer {
public:
    Peer(std::vector<std::string> argv, int port)
        : m_port(port)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<char*> args;
            for (auto& arg : argv)
                args.push_back(arg.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        for (int attempt = 0; attempt < PEER_START_ATTEMPTS && !accepts(port); ++attempt)
            std::this_thread::sleep_for(PEER_START_PAUSE);
        if (!accepts(port)) {
            stop();
            throw std::runtime_error("peer did not start listening: " + argv[0]);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { stop(); }

    int port() const { return m_port; }
    std::string url(const std::string& scheme, const std::string& host, const std::string& path) const
    {
        return scheme + "://" + host + ":" + std::to_string(m_port) + path;
    }

private:
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    int m_port;
    pid_t m_pid = -1;
};

// httpbin on plain HTTP.
inline Peer start_httpbin()
{
    int port = free_port();
    return Peer({ "/usr/bin/python3", "-c",
                    "import logging; logging.getLogger('werkzeug').setLevel(logging.ERROR)\n"
                    "from httpbin import app\napp.run(host='127.0.0.1', port="
                        + std::to_string(port) + ")" },
        port);
}

// nginx in the foreground with a generated configuration. `server_blocks`
// is the text inside `http { }`; "@PORT@" in it is replaced by the port.
inline Peer start_nginx(const std::filesystem::path& dir, std::string server_blocks, int port)
{
    for (size_t at; (at = server_blocks.find("@PORT@")) != std::string::npos;)
        server_blocks.replace(at, 6, std::to_string(port));
    std::filesystem::create_directories(dir / "logs");
    std::string config = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + (dir / "nginx.pid").string()
        + ";\nerror_log " + (dir / "logs/error.log").string() + ";\nevents { worker_connections 64; }\nhttp {\n"
        + "access_log off;\nclient_body_temp_path " + (dir / "body").string() + ";\nproxy_temp_path "
        + (dir / "proxy").string() + ";\nfastcgi_temp_path " + (dir / "fastcgi").string() + ";\nuwsgi_temp_path "
        + (dir / "uwsgi").string() + ";\nscgi_temp_path " + (dir / "scgi").string() + ";\n" + server_blocks + "\n}\n";
    write_text(dir / "nginx.conf", config);
    return Peer({ "/usr/sbin/nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string() }, port);
}

}
