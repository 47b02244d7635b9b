// `quoll mcp` handing its agent to a running application: the broker is
// started in this test process through the application's own code, and the
// official MCP SDK client drives the real executable, whose traffic must be
// relayed there. Fake applications (a Python peer) cover the command's side
// of the handshake; a listener of another user is refused.

#include "agent/agent_log.h"
#include "mcp_host.h"
#include "mcp_server/agent_broker/broker.h"
#include "quoll_process.h"
#include "store/environment_variables.h"
#include "support/background_process.h"
#include "support/file_text.h"
#include "support/socket_peer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
namespace agent_broker = quoll::agent_broker;

const std::string& PEER = quoll::test::SOCKET_PEER;
using quoll::test::hex;

// The workspaces of the sessions the broker registered, as its listener heard them.
struct Heard {
    // Guards `sessions`, which the listener appends to while a test may be reading it.
    std::mutex mutex;
    // Nothing is ever removed, so sessions of earlier tests in the same process stay at the front
    // and the newest is at the back.
    std::vector<agent_broker::LiveSession> sessions;
    quoll::util::Subscription subscription; // kept for the whole test process
};
// Made on first use and never deleted, so the pointer the listener captured stays valid until the
// process ends. Later calls return the same object and don't subscribe again.
Heard& heard()
{
    static Heard* made = [] {
        auto* h = new Heard;
        // The listener is given a list of sessions each time, so one session can be reported
        // repeatedly; comparing ids records it once.
        h->subscription = agent_broker::set_session_listener([h](const std::vector<agent_broker::LiveSession>& list) {
            std::lock_guard lock(h->mutex);
            for (const auto& session : list)
                if (std::none_of(h->sessions.begin(), h->sessions.end(), [&](const auto& s) { return s.id == session.id; }))
                    h->sessions.push_back(session);
        });
        return h;
    }();
    return *made;
}

// The broker runs in the test process while the command runs as a child, and the two meet at one
// socket file and one agent log. Tests either start the real broker, put a Python peer on the
// socket, or leave nobody listening, then tell from the log's `transport` and the command's output
// who served the agent.
class McpRelay : public quoll::test::McpHost {
protected:
    void SetUp() override
    {
        McpHost::SetUp();
        write_demo_workspace();
        // The broker lives in this process, so this process's own environment has to point at the
        // test's data folder.
        m_environment.set("XDG_DATA_HOME", m_data.string());
        set_access(true);
        (void)heard();
    }
    // Runs after tests that never started a broker too; a broker left running would answer the
    // next test's command.
    void TearDown() override { agent_broker::stop(); }

    fs::path socket() const { return app_file("agent.sock"); }
    // Starts a Python peer serving the socket and waits until it listens.
    std::unique_ptr<quoll::test::BackgroundProcess> fake_app(std::vector<std::string> argv)
    {
        // Numbered from 1 by m_peers, so after a call the current value of m_peers names the
        // newest peer's output file.
        fs::path out = m_scratch.path() / ("peer-" + std::to_string(++m_peers) + ".out");
        auto peer = std::make_unique<quoll::test::BackgroundProcess>(argv, std::vector<std::pair<std::string, std::string>> {},
            out);
        // Waits 500 times 10 ms, about five seconds at most. Without it the command could try the
        // socket before the peer listens and serve the agent headless.
        for (int i = 0; i < 500 && quoll::test::read_file_text(out).find("ready") == std::string::npos; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_NE(quoll::test::read_file_text(out).find("ready"), std::string::npos);
        return peer;
    }
    std::vector<json> entries_of(const std::string& tool)
    {
        std::vector<json> found;
        // Before the first logged call there is no log file, which counts as no entries and not as
        // an error.
        if (!fs::exists(app_file("agent-log.jsonl")))
            return found;
        for (auto& entry : log_entries())
            if (entry["tool"] == tool)
                found.push_back(entry);
        return found;
    }

    quoll::test::EnvironmentVariables m_environment;
    int m_peers = 0;
};

}

TEST_F(McpRelay, TheSdkClientIsServedInsideTheApplication)
{
    ASSERT_TRUE(agent_broker::start().has_value());
    // A relative --workspace names the folder below the command's own
    // working folder, wherever the application runs.
    json out = host({ "mcp", "--workspace", "ws" },
        json::array({ { { "list", true } }, call("list_workspace"), call("get_request", { { "path", "Auth/login.request.yaml" } }) }));
    EXPECT_EQ(out["initialize"]["serverVersion"]["name"], "quoll");
    // No --allow-write was passed, so the tools that write must be missing from the list.
    EXPECT_EQ(out["steps"][0]["tools"].size(), 5u) << "read-only without --allow-write";
    EXPECT_NE(text_of(out["steps"][1]).find("Auth/login.request.yaml"), std::string::npos);
    EXPECT_NE(text_of(out["steps"][2]).find("\"Login\""), std::string::npos);
    EXPECT_EQ(out["exit"]["code"], 0) << out.dump();

    auto calls = entries_of("list_workspace");
    // One entry, so a relayed call is logged once and not by both the command and the application.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["transport"], "app") << "served by the application, not headless";
    EXPECT_EQ(calls[0]["client"], "quoll-test-host");

    std::lock_guard lock(heard().mutex);
    ASSERT_FALSE(heard().sessions.empty());
    // The listener appends, so the last one is this test's session even if earlier tests
    // registered some.
    const auto& session = heard().sessions.back();
    EXPECT_EQ(session.client, "quoll-test-host");
    EXPECT_EQ(session.client_version, "1.0.0");
    EXPECT_EQ(session.workspace, m_workspace.string()) << "made absolute before it was sent";
    EXPECT_FALSE(session.can_write);
}

TEST_F(McpRelay, WithoutAListeningApplicationTheCommandServesTheAgentItself)
{
    // A socket file left behind by an application that crashed.
    fs::create_directories(socket().parent_path());
    // Binding creates the socket file and closing the descriptor doesn't remove it. Nobody listens
    // on it, so a connection is refused just as after a crash.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is left out of the copy, so the path always ends in a
    // null byte.
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    json out = host(workspace_args(), json::array({ call("list_workspace") }));
    EXPECT_NE(text_of(out["steps"][0]).find("Auth/login.request.yaml"), std::string::npos);
    EXPECT_EQ(out["exit"]["code"], 0);
    EXPECT_EQ(out.value("stderr", ""), "") << "no message on the way to headless serving";
    auto calls = entries_of("list_workspace");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["transport"], "headless");

    // A broker stopped earlier leaves no socket: the same road.
    ASSERT_TRUE(agent_broker::start().has_value());
    agent_broker::stop();
    json again = host(workspace_args(), json::array({ call("list_workspace") }));
    EXPECT_EQ(again["exit"]["code"], 0);
    // The log now holds both runs, so the last entry is the one from after the broker was stopped.
    EXPECT_EQ(entries_of("list_workspace").back()["transport"], "headless");
}

// Each case puts a peer on the socket that gives one fixed reply, then checks the command's exit
// status and exact error text. A peer that answers badly must end the command, unlike a socket
// nobody listens on, which leads to headless serving.
TEST_F(McpRelay, TheCommandJudgesTheApplicationsReply)
{
    struct Case {
        const char* name;
        std::string reply;
        std::string error; // empty: connected
    };
    // `ok` alone decides: true connects even beside an error text, and a reply without it is
    // malformed, not a refusal. The newline ends the reply, so complete JSON without one still
    // counts as cut off.
    const Case cases[] = {
        { "refused without a reason", "{\"ok\":false}\n", "Quoll refused the connection" },
        { "refused with a reason", "{\"ok\":false,\"error\":\"x\"}\n", "x" },
        { "accepted despite an error text", "{\"ok\":true,\"error\":\"x\"}\n", "" },
        { "no ok member", "{}\n", "Quoll sent a malformed handshake reply" },
        { "not JSON", "nonsense\n", "Quoll sent a malformed handshake reply" },
        { "closed before the newline", "{\"ok\":true}", "can't reach Quoll: unexpected end of file" },
        { "4097 bytes", std::string(4097, ' ') + "\n", "can't reach Quoll: handshake line too long" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A Unix socket can't be bound to a path that already exists, so the previous peer's file
        // has to go first.
        fs::remove(socket());
        fs::create_directories(socket().parent_path());
        // Hex carries quotes, newlines and the 4097 spaces unchanged through the command line.
        auto app = fake_app({ "/usr/bin/python3", PEER, "answer", socket().string(), hex(c.reply) });
        auto ran = quoll::test::run_quoll(workspace_args(), m_data);
        if (c.error.empty()) {
            EXPECT_EQ(ran.status, 0) << ran.err;
            EXPECT_EQ(ran.err, "");
        } else {
            EXPECT_EQ(ran.status, 2);
            EXPECT_EQ(ran.err, "error: " + c.error + "\n");
        }
        EXPECT_EQ(ran.out, "") << "nothing served headless";
    }

    // The Hello on the wire: keys in order, null without a workspace, and a
    // relative workspace made absolute for the application.
    struct Sent {
        std::vector<std::string> arguments;
        std::string hello;
    };
    // In the second case the command runs in the scratch folder, so "ws" must arrive as the full
    // path of m_workspace.
    const Sent sent[] = {
        { { "mcp" }, R"({"v":1,"workspace":null,"allowWrite":false})" },
        { { "mcp", "-w", "ws", "--allow-write" }, R"({"v":1,"workspace":")" + m_workspace.string() + R"(","allowWrite":true})" },
    };
    for (const auto& c : sent) {
        SCOPED_TRACE(c.hello);
        fs::remove(socket());
        // Refusing at once ends the command right after its Hello, so the peer's output holds
        // nothing more than "ready" and that line.
        auto app = fake_app({ "/usr/bin/python3", PEER, "answer", socket().string(), hex("{\"ok\":false}\n") });
        auto ran = quoll::test::run_quoll(c.arguments, m_data, m_scratch.path());
        EXPECT_EQ(ran.err, "error: Quoll refused the connection\n");
        std::string out = quoll::test::read_file_text(m_scratch.path() / ("peer-" + std::to_string(m_peers) + ".out"));
        // Compared as text and not as parsed JSON, so key order and spacing count too.
        EXPECT_EQ(out, "ready\n" + c.hello + "\n");
    }

    // An application that never answers.
    fs::remove(socket());
    // The peer listens but sends no reply, so the command has to give up waiting by itself.
    auto silent = fake_app({ "/usr/bin/python3", PEER, "listen", socket().string() });
    auto ran = quoll::test::run_quoll(workspace_args(), m_data);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err, "error: Quoll didn't answer the handshake\n");
    EXPECT_TRUE(entries_of("connect").empty()) << "only another user's socket is logged";
}

TEST_F(McpRelay, ASocketServedByAnotherUserIsRefusedAndLogged)
{
    // Only root can start a process under another user id, so elsewhere the test is skipped and
    // not failed.
    if (::getuid() != 0 || quoll::test::run_command("command -v setpriv").status != 0)
        GTEST_SKIP() << "needs root and setpriv to listen as another user";
    fs::create_directories(socket().parent_path());
    // The other user has to pass through every folder from the scratch folder down to the
    // socket's. The loop climbs one parent at a time and stops once the path is shorter than the
    // scratch folder's. The socket's own folder is then opened for writing, because binding
    // creates a file in it.
    for (fs::path p = socket().parent_path(); p.native().size() >= m_scratch.path().native().size(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    ::chmod(socket().parent_path().c_str(), 0777);
    auto other = fake_app({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", PEER, "listen",
        socket().string() });

    auto ran = quoll::test::run_quoll(workspace_args(), m_data);
    // The same sentence is expected on stderr, after "error: ", and as the `error` of the log
    // entry.
    std::string text = socket().string() + " is served by another user; refusing to connect. Quit Quoll and remove it";
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err, "error: " + text + "\n");
    EXPECT_EQ(ran.out, "");
    auto refused = entries_of("connect");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["transport"], "app");
    // The refusal comes before the agent has introduced itself, so there is no client name to log.
    EXPECT_EQ(refused[0]["client"], "unknown");
    EXPECT_EQ(refused[0]["outcome"], "denied");
    EXPECT_EQ(refused[0]["error"], text);
}
