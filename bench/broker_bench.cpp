// What the agent socket costs an agent:
// - the handshake: connect to the broker, send the Hello, read the reply
//   (the broker builds the connection's MCP server in between);
// - the relay: one ping round trip through `quoll mcp` relaying to the
//   broker, next to the same round trip straight on the socket. The p50 and
//   p99 of each are reported as counters; the relay's cost is the difference.
#include "mcp_server/agent_broker/broker.h"
#include "mcp_server/agent_broker/transport.h"
#include "support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quoll;
using Clock = std::chrono::steady_clock;

// Sent once per MCP connection, before any timing. Its id is 0 and time_pings counts from 1, so no
// ping reuses it.
constexpr const char* INITIALIZE = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench"}}})";

struct Fixture {
    test::TempFolder scratch { "quoll-broker-bench" };
    std::string workspace;
    std::string socket;

    // The order matters: the environment comes first, then the files, then the broker, and last
    // its endpoint. The two variables hold for the whole process, and the `quoll mcp` child forked
    // later inherits them, so both sides use the same data folder.
    Fixture()
    {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        ::setenv("HOME", (scratch.path() / "data").c_str(), 1);
        scratch.write("data/" + std::string("dev.quollapp.desk") + "/agent-access.json", "true");
        // The parent of the written file is the workspace folder, which the Hello names and the
        // relay gets on its command line.
        workspace = scratch.write("ws/quoll.workspace.yaml", "name: Bench\n").parent_path().string();
        scratch.write("ws/get.request.yaml", "id: 1\nname: Get\nmethod: GET\nurl: http://127.0.0.1:1/\n");
        if (auto started = agent_broker::start(); !started)
            std::fprintf(stderr, "broker: %s\n", started.error().message().c_str());
        socket = agent_broker::transport::endpoint()->string();
    }
    // The path is pasted into the JSON without escaping, so it must hold no quote or backslash.
    std::string hello() const { return R"({"v":1,"workspace":")" + workspace + R"(","allowWrite":false})"; }
};

Fixture& fixture()
{
    // Built on first use and never deleted, so no destructor removes the folder at program exit
    // while the broker started in it is still up.
    static Fixture* created = new Fixture();
    return *created;
}

// Returns a connected descriptor that the caller must close, or -1 when the connect fails.
int connect_socket(const std::string& path)
{
    // Close-on-exec keeps this socket out of the relay program that a later benchmark starts.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // At most one byte less than the field is copied, and the address was zeroed above, so the
    // path stays terminated. A longer path would be cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits at most ten seconds. A failed read becomes an empty string, which matches neither the
// expected handshake reply nor a ping result, so the callers' checks catch it.
std::string line_from(int fd)
{
    auto line = agent_broker::read_line(fd, Clock::now() + std::chrono::seconds(10));
    return line.value_or("");
}

// The newline ends the message; read_line on the other side of the exchange works by lines too.
void send_line(int fd, const std::string& text)
{
    std::string line = text + "\n";
    (void)agent_broker::write_all(fd, line.data(), line.size());
}

void BM_Handshake(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        int fd = connect_socket(f.socket);
        send_line(fd, f.hello());
        std::string reply = line_from(fd);
        if (reply != R"({"ok":true})")
            state.SkipWithError(("handshake refused: " + reply).c_str());
        // Closing is left out of the measured time; connect, Hello and reply are what count.
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
}
// Wall time is needed because much of the wait is for work done outside this thread, which its CPU
// time would not show.
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond)->UseRealTime();

// One ping round trip after another on `out`/`in`, each timed; the p50 and
// p99 become the benchmark's counters.
void time_pings(benchmark::State& state, int out, int in)
{
    // One sample per round trip, kept in full because percentiles cannot be taken from a running
    // sum.
    std::vector<double> micros;
    int id = 1;
    for (auto _ : state) {
        auto began = Clock::now();
        send_line(out, R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + R"(,"method":"ping"})");
        std::string answer = line_from(in);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
        // A JSON-RPC error carries no result member, and a timed out read gives an empty string,
        // so both fail this test.
        if (answer.find("\"result\"") == std::string::npos)
            state.SkipWithError(("no answer: " + answer).c_str());
    }
    std::sort(micros.begin(), micros.end());
    if (micros.empty())
        return;
    // With the 2000 iterations set below, the sorted indexes are 2000 / 2 = 1000 and 2000 * 99 /
    // 100 = 1980. The empty case has returned above, so size() - 1 cannot wrap.
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_PingOnTheSocket(benchmark::State& state)
{
    Fixture& f = fixture();
    // One connection serves the whole run. The Hello and the initialize exchange are finished,
    // replies included, before timing starts, so the first ping does not read a stale line.
    int fd = connect_socket(f.socket);
    send_line(fd, f.hello());
    (void)line_from(fd);
    send_line(fd, INITIALIZE);
    (void)line_from(fd);
    time_pings(state, fd, fd);
    ::close(fd);
}
BENCHMARK(BM_PingOnTheSocket)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

// The parent writes to to_child[1] and reads from from_child[0]; the child gets the other two ends
// as its stdin and stdout.
void BM_PingThroughTheRelay(benchmark::State& state)
{
    Fixture& f = fixture();
    int to_child[2];
    int from_child[2];
    // Close-on-exec drops the child's spare pipe ends at exec, while the copies dup2 makes on 0
    // and 1 stay open. Without it the child would hold the write end of its own stdin and could
    // not see end of file there.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
        state.SkipWithError("pipes");
        return;
    }
    pid_t child = ::fork();
    // execl returns only on failure; _exit then ends the child without running the exit handlers
    // and static destructors copied from the parent.
    if (child == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        std::string binary = std::string(QUOLL_BINARY_DIR) + "/src/quoll";
        ::execl(binary.c_str(), binary.c_str(), "mcp", "--workspace", f.workspace.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // No Hello is written here, since the workspace went in as a command line argument. This first
    // exchange also takes the child's start-up out of the timed pings.
    send_line(to_child[1], INITIALIZE);
    (void)line_from(from_child[0]);
    time_pings(state, to_child[1], from_child[0]);
    ::close(to_child[1]);
    // The write end is closed before the wait so that the child reads end of file on stdin.
    // waitpid blocks until the child exits, so waiting first could hang.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(from_child[0]);
}
BENCHMARK(BM_PingThroughTheRelay)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

}
