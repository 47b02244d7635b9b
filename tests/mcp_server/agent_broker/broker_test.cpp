// The application's side of the agent socket: binding it safely, the
// handshake as raw peers meet it (a Python client writing exact bytes), and
// the live sessions with their registry, disconnection and log entries.

#include "agent/agent_log.h"
#include "agent/data_folder.h"
#include "mcp_server/agent_broker/broker.h"
#include "mcp_server/agent_broker/transport.h"
#include "support/process.h"
#include "support/file_text.h"
#include "support/socket_peer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quoll::agent_broker {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string& PEER = quoll::test::SOCKET_PEER;
using quoll::test::hex;

// Runs the raw Python client against the socket: what it received, whether
// the broker closed the connection, how long it took.
json raw_client(const fs::path& socket, std::string_view bytes, bool half_close, int wait_ms,
    const std::string& prefix = "")
{
    // The bytes travel as hex, so newlines and quotes pass through the shell unchanged. The prefix
    // is put directly before the interpreter and must bring its own trailing space.
    auto ran = test::run_command(prefix + "/usr/bin/python3 " + test::shell_quote(PEER) + " client "
        + test::shell_quote(socket.string()) + " '" + hex(bytes) + "' " + (half_close ? "1" : "0") + " "
        + std::to_string(wait_ms));
    // With exceptions off, bad output gives a discarded value, and the check below can print what
    // the client really wrote.
    json out = json::parse(ran.output, nullptr, false);
    EXPECT_FALSE(out.is_discarded()) << ran.output;
    return out;
}

// A connected socket for the tests that speak the handshake themselves.
int connect_to(const fs::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct supplies the
    // terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // The kernel completes the connection once it is queued on the listening socket, so success
    // here does not mean the broker has accepted it. The caller closes the descriptor.
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

std::string next_line(int fd)
{
    // The limit is a point in time, so the ten seconds cover the whole line however many pieces it
    // comes in.
    auto line = read_line(fd, std::chrono::steady_clock::now() + 10s);
    EXPECT_TRUE(line.has_value()) << (line ? "" : line.error().message());
    return line.value_or("");
}

// Every list the session listener heard, in order. The listener is the
// process's one and only, installed on first use.
struct Heard {
    // The listener can run on a thread other than the test's, so both sides lock before touching
    // the lists.
    std::mutex mutex;
    std::vector<std::vector<LiveSession>> lists;
    util::Subscription subscription; // kept for the whole test process
};
Heard& heard()
{
    // Allocated once and never deleted, so a late call from the listener at process exit still
    // finds it.
    static Heard* made = [] {
        auto* h = new Heard;
        // Captures h instead of calling heard(), which would enter the static's initialization
        // again if the listener were called while being installed.
        h->subscription = set_session_listener([h](const std::vector<LiveSession>& list) {
            std::lock_guard lock(h->mutex);
            h->lists.push_back(list);
        });
        return h;
    }();
    return *made;
}

// Polls for about five seconds, 500 turns of 10 ms, with one last try at the end. The predicate
// runs many times, so it must be repeatable, and a lock it takes must be released before it
// returns.
template <class Predicate> bool eventually(Predicate done)
{
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Gives each test its own data folder, which holds the socket and the access setting, and its own
// workspace. The broker itself belongs to the process, so TearDown stops it while both folders
// still exist; they are removed afterwards with the fixture.
class Broker : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Prepares the folder that hello_line names. The listener is installed in the same step,
        // before a test can start the broker, so no list is missed.
        m_workspace.write("quoll.workspace.yaml", "name: Demo\n");
        (void)heard();
    }
    void TearDown() override { stop(); }

    fs::path socket() const { return m_data.file("agent.sock"); }
    // The whole file is the bare word true or false. It may be rewritten while the broker runs,
    // and a later stop goes by the new value.
    void set_access(bool on) const { m_data.write("agent-access.json", on ? "true" : "false"); }
    // Returns the line without its newline, so the handshake cases can add their own ending.
    std::string hello_line(bool allow_write = false) const
    {
        return json({ { "v", 1 }, { "workspace", m_workspace.path().string() }, { "allowWrite", allow_write } }).dump();
    }
    std::vector<agent_log::AgentLogEntry> disconnects() const
    {
        std::vector<agent_log::AgentLogEntry> found;
        // Looks at the last 100 entries only, which is plenty for the few that one test writes.
        for (auto& entry : agent_log::tail(100))
            if (entry.tool == "disconnect")
                found.push_back(entry);
        return found;
    }
    // Opens a served session: handshake, initialize as the named client.
    int open_session(const std::string& client, const std::string& version = "2.0")
    {
        int fd = connect_to(socket());
        json info = { { "name", client } };
        // An empty version leaves the field out of clientInfo instead of sending an empty string.
        if (!version.empty())
            info["version"] = version;
        // The hello and the initialize request go out in one write, so the broker may read both at
        // once and must hand the bytes after the first newline to the session.
        std::string bytes = hello_line() + "\n"
            + json({ { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "initialize" },
                     { "params", { { "protocolVersion", "2025-06-18" }, { "capabilities", json::object() },
                                     { "clientInfo", info } } } })
                  .dump()
            + "\n";
        EXPECT_TRUE(write_all(fd, bytes.data(), bytes.size()));
        EXPECT_EQ(next_line(fd), R"({"ok":true})");
        // Reading this answer leaves the stream empty for the test. The session may still be on
        // its way into the live list, so callers wait with eventually. They also own the returned
        // descriptor.
        EXPECT_NE(next_line(fd).find("\"serverInfo\""), std::string::npos);
        return fd;
    }

    test::DataFolder m_data;
    test::TempFolder m_workspace { "quoll-broker-ws" };
};

TEST_F(Broker, BindingKeepsToTheRulesOfTheSocketFile)
{
    test::TempFolder scratch { "quoll-bind" };
    // A folder name that brings ".../agent.sock" to exactly the limit.
    fs::path base = scratch.path() / "d";
    // "/agent.sock" takes 11 bytes, so a base of 30 gets the limit minus 41 as filler. The sizes
    // are unsigned, so the base must be shorter than the limit or the subtraction wraps.
    size_t fill = MAX_SOCKET_PATH_BYTES - (base.native().size() + std::string("/agent.sock").size());
    fs::path at_limit = fs::path(base.string() + std::string(fill, 'x')) / "agent.sock";
    ASSERT_EQ(at_limit.native().size(), MAX_SOCKET_PATH_BYTES);
    fs::path over_limit = fs::path(base.string() + std::string(fill + 1, 'x')) / "agent.sock";

    // A zero mask takes no permission bits away, so a bit that bind left open would show. The mask
    // belongs to the whole process and is put back before an assertion can leave the test.
    mode_t old_mask = ::umask(0);
    auto bound = transport::bind(at_limit);
    ::umask(old_mask);
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    struct stat info {};
    // lstat describes the file at the path itself and does not follow a link.
    ASSERT_EQ(::lstat(at_limit.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "exactly 0600 even under umask 0";

    // While it listens, a second bind must not steal it.
    auto again = transport::bind(at_limit);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "another Quoll is already serving agents on " + at_limit.string());
    // The refused bind must have left the first socket's file in place.
    EXPECT_EQ(::lstat(at_limit.c_str(), &info), 0);
    // Once nobody listens, the leftover socket is replaced silently.
    ::close(*bound);
    // Closing a Unix socket does not remove its file, so the path is still taken when this bind
    // begins.
    auto replaced = transport::bind(at_limit);
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
    ::close(*replaced);

    auto too_long = transport::bind(over_limit);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().message(), "socket path too long for this OS: " + over_limit.string());
    // bind made the missing folder for the path at the limit, so this shows that the length is
    // checked before anything is created.
    EXPECT_FALSE(fs::exists(over_limit.parent_path())) << "nothing made for a path that cannot be bound";

    // Anything but a socket is left alone.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // Each case puts something else where the socket belongs. The link points to a target that
    // does not exist, so a test for existence that follows links would miss it.
    const Case others[] = {
        { "regular file", [](const fs::path& p) { std::ofstream(p) << "keep me"; } },
        { "folder", [](const fs::path& p) { fs::create_directories(p); } },
        { "symbolic link", [](const fs::path& p) { fs::create_symlink("elsewhere", p); } },
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        fs::path path = scratch.path() / c.name / "agent.sock";
        fs::create_directories(path.parent_path());
        c.make(path);
        auto refused = transport::bind(path);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), path.string() + " exists and isn't a socket; not touching it");
        // Looks at the entry itself, since following the dangling link would report that nothing
        // is there.
        EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    }
    // The file must keep its content too, not just its name.
    EXPECT_EQ(quoll::test::read_file_text(scratch.path() / "regular file" / "agent.sock"), "keep me");
}

TEST_F(Broker, HandshakeCasesAsARawPeerSendsThem)
{
    ASSERT_TRUE(start().has_value());
    struct stat info {};
    ASSERT_EQ(::lstat(socket().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    std::string ws = m_workspace.path().string();
    // padded() takes off the closing brace, adds the missing spaces and puts the brace back. A
    // hello of 90 bytes padded to 4096 becomes 89 bytes, 4006 spaces and the brace.
    std::string ok_hello = hello_line();
    // A JSON object padded with spaces to exactly `size` bytes.
    auto padded = [&](size_t size) { return ok_hello.substr(0, ok_hello.size() - 1) + std::string(size - ok_hello.size(), ' ') + "}"; };
    std::string initialize = R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"raw"}}})";
    const std::string ok = R"({"ok":true})";
    // The replies are compared as text, so the key order counts. ordered_json keeps "ok" before
    // "error", while plain json would sort them the other way round.
    auto refusal = [](const std::string& text) { return nlohmann::ordered_json({ { "ok", false }, { "error", text } }).dump(); };
    struct Case {
        const char* name;
        std::string sent;
        std::string reply; // the first line received
    };
    // The size limit leaves out the newline: 4096 bytes before it are accepted, 4097 refused. A
    // missing version is malformed, while a different one gets a refusal naming both versions. An
    // empty reply means that the line must be a refusal whose wording is not compared.
    const Case cases[] = {
        { "accepted", ok_hello + "\n", ok },
        { "carriage return before the newline", ok_hello + "\r\n", ok },
        { "4096 bytes", padded(4096) + "\n", ok },
        { "4097 bytes", padded(4097) + "\n", refusal("malformed handshake") },
        { "trailing text", ok_hello + " x\n", refusal("malformed handshake") },
        { "not JSON", "hello\n", refusal("malformed handshake") },
        { "no version", R"({"workspace":null})" "\n", refusal("malformed handshake") },
        { "closed before the newline", ok_hello, refusal("malformed handshake") },
        { "another protocol version", R"({"v":2,"workspace":")" + ws + "\"}\n",
            refusal("this `quoll` speaks broker protocol v2, the app speaks v1; update Quoll") },
        { "no usable workspace", R"({"v":1,"workspace":")" + ws + "/missing\"}\n", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The client closes its writing side after the bytes, so an accepted session ends as well
        // and every case can expect the connection to close.
        json got = raw_client(socket(), c.sent, true, 8000);
        std::string received = got.value("received", "");
        EXPECT_TRUE(got.value("eof", false)) << "the broker closes the connection";
        size_t newline = received.find('\n');
        ASSERT_NE(newline, std::string::npos) << received;
        std::string first = received.substr(0, newline);
        if (c.reply.empty()) {
            json reply = json::parse(first);
            EXPECT_EQ(reply["ok"], false);
            EXPECT_FALSE(reply.value("error", "").empty());
            continue;
        }
        EXPECT_EQ(first, c.reply);
        // An accepted peer may be sent more after the first line; a refused one must not.
        if (c.reply != ok) {
            EXPECT_EQ(received.size(), newline + 1) << "one refusal line and nothing else";
        }
    }

    // The MCP initialize written right behind the `Hello` reaches the server.
    json both = raw_client(socket(), ok_hello + "\n" + initialize + "\n", true, 8000);
    std::string received = both.value("received", "");
    ASSERT_TRUE(received.starts_with(ok + "\n")) << received;
    // Skips the first reply and its newline. What remains has to be one JSON value, since parse
    // throws on a second one.
    json answer = json::parse(received.substr(ok.size() + 1));
    EXPECT_EQ(answer["id"], 7);
    EXPECT_EQ(answer["result"]["serverInfo"]["name"], "quoll");
    EXPECT_TRUE(both.value("eof", false)) << "the half-close ends the session";

    // A client that says nothing hears the refusal after the time-out.
    json silent = raw_client(socket(), "", false, 9000);
    EXPECT_EQ(silent.value("received", ""), refusal("malformed handshake") + "\n");
    EXPECT_TRUE(silent.value("eof", false));
    EXPECT_GE(silent.value("ms", 0), 4900);

    EXPECT_TRUE(live_sessions().empty());
    EXPECT_TRUE(disconnects().empty()) << "refused handshakes write no log entry";
}

TEST_F(Broker, StartingTwiceBindsOnceAndStoppingRemovesTheSocket)
{
    BrokerStatus idle = status();
    EXPECT_FALSE(idle.listening);
    EXPECT_TRUE(idle.supported);
    EXPECT_EQ(idle.sessions, 0u);
    EXPECT_TRUE(idle.live.empty());

    ASSERT_TRUE(start().has_value());
    struct stat first {};
    ASSERT_EQ(::lstat(socket().c_str(), &first), 0);
    ASSERT_TRUE(start().has_value());
    struct stat second {};
    ASSERT_EQ(::lstat(socket().c_str(), &second), 0);
    // Equal inode numbers show that the socket file was not replaced.
    EXPECT_EQ(first.st_ino, second.st_ino) << "the second start binds nothing";
    EXPECT_TRUE(status().listening);

    stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));
    EXPECT_FALSE(status().listening);
    stop(); // a stopped broker stays stopped

    // Comes last, because from here on start has no place for its socket. It reports that as an
    // error value.
    m_data.remove_base();
    auto nowhere = start();
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error().message(), "can't locate the broker endpoint");
}

TEST_F(Broker, SessionsAreListedDisconnectedAndLogged)
{
    set_access(true);
    ASSERT_TRUE(start().has_value());
    size_t heard_before = 0;
    {
        std::lock_guard lock(heard().mutex);
        // The record is shared by all tests of the process, so only lists added after this count
        // belong to this one.
        heard_before = heard().lists.size();
    }

    int first = open_session("agent-one", "1.5");
    // Waiting for the first session to be listed before opening the second fixes their order and
    // their ids.
    ASSERT_TRUE(eventually([] { return live_sessions().size() == 1; }));
    int second = open_session("agent-two", "");
    ASSERT_TRUE(eventually([] { return live_sessions().size() == 2; }));
    // A copy of the list; its ids are still used below, after both sessions have gone.
    auto live = live_sessions();
    EXPECT_EQ(live[0].client, "agent-one");
    EXPECT_EQ(live[0].client_version, "1.5");
    EXPECT_EQ(live[0].workspace, m_workspace.path().string());
    EXPECT_FALSE(live[0].can_write);
    EXPECT_GT(live[0].connected_at_ms, 0u);
    EXPECT_EQ(live[1].client, "agent-two");
    EXPECT_FALSE(live[1].client_version.has_value()) << "an empty version is left out";
    EXPECT_EQ(live[1].id, live[0].id + 1);
    EXPECT_EQ(status().sessions, 2u);

    // The user disconnects the first: it logs, leaves the list and closes.
    ASSERT_TRUE(disconnect(live[0].id).has_value());
    EXPECT_FALSE(read_line(first, std::chrono::steady_clock::now() + 10s).has_value()) << "connection closed";
    ASSERT_TRUE(eventually([] { return live_sessions().size() == 1; }));
    // The id of an ended session is refused. It is not handed out again either, as the third
    // session shows.
    auto gone = disconnect(live[0].id);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message(), "that agent is no longer connected");
    auto logged = disconnects();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].client, "agent-one");
    EXPECT_EQ(logged[0].transport, agent_log::Transport::App);
    EXPECT_EQ(logged[0].outcome, agent_log::Outcome::Denied);
    EXPECT_EQ(logged[0].error, "Disconnected from Quoll");

    // The agent closing its side ends its session without a log entry.
    ::shutdown(second, SHUT_WR);
    // Only the writing half was shut, so this side can still read and see the broker close the
    // connection.
    EXPECT_FALSE(read_line(second, std::chrono::steady_clock::now() + 10s).has_value());
    ASSERT_TRUE(eventually([] { return live_sessions().empty(); }));
    EXPECT_EQ(disconnects().size(), 1u);
    ::close(first);
    ::close(second);

    // A later session takes a fresh id.
    int third = open_session("agent-three");
    ASSERT_TRUE(eventually([] { return live_sessions().size() == 1; }));
    EXPECT_EQ(live_sessions()[0].id, live[1].id + 1);
    ::close(third);
    ASSERT_TRUE(eventually([] { return live_sessions().empty(); }));
    // The listener hears a change after the list has taken it: the last
    // list may still be on its way once the table is empty.
    ASSERT_TRUE(eventually([&] {
        // The lock is dropped each time the predicate returns, so the listener can add its list
        // during the sleep between two tries.
        std::lock_guard lock(heard().mutex);
        return heard().lists.size() >= heard_before + 6;
    }));

    std::lock_guard lock(heard().mutex);
    std::vector<size_t> sizes;
    for (size_t i = heard_before; i < heard().lists.size(); ++i)
        sizes.push_back(heard().lists[i].size());
    // The sizes trace the test: one joins (1), two joins (2), one is disconnected (1), two leaves
    // (0), three joins (1) and leaves (0).
    EXPECT_EQ(sizes, (std::vector<size_t> { 1, 2, 1, 0, 1, 0 })) << "the listener hears every whole list";
}

TEST_F(Broker, StoppingWritesDisconnectEntriesOnlyWhenAccessIsOff)
{
    struct Case {
        const char* name;
        bool access_on;
        size_t entries;
    };
    // Both cases open two sessions with access on. What differs is the setting at the moment of
    // the stop, which gives either no entry or one for each session.
    const Case cases[] = { { "quitting with access on", true, 0 }, { "access turned off", false, 2 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)agent_log::clear();
        set_access(true);
        ASSERT_TRUE(start().has_value());
        int one = open_session("a");
        int two = open_session("b");
        // Both sessions must be listed before the stop, or the expected two entries could fall
        // short.
        ASSERT_TRUE(eventually([] { return live_sessions().size() == 2; }));
        set_access(c.access_on);
        stop();
        // The stop returns only once every session has logged its end and
        // left the list, so nothing of them outlives the window.
        EXPECT_TRUE(live_sessions().empty());
        {
            std::lock_guard lock(heard().mutex);
            EXPECT_TRUE(heard().lists.back().empty()) << "the listener heard the last session leave";
        }
        // Read right after the stop and before waiting on the sockets, so the entries must already
        // be written when stop returns.
        auto logged = disconnects();
        EXPECT_FALSE(read_line(one, std::chrono::steady_clock::now() + 10s).has_value());
        EXPECT_FALSE(read_line(two, std::chrono::steady_clock::now() + 10s).has_value());
        ASSERT_EQ(logged.size(), c.entries);
        for (const auto& entry : logged)
            EXPECT_EQ(entry.error, "Agent access is off");
        ::close(one);
        ::close(two);
    }
}

TEST_F(Broker, AnotherUsersPeerIsDroppedWithoutAReply)
{
    // Taking on another user's id needs root, and the shell's command -v gives a status other than
    // 0 when setpriv is not installed. The test is then reported as skipped.
    if (::getuid() != 0 || test::run_command("command -v setpriv").status != 0)
        GTEST_SKIP() << "needs root and setpriv to connect as another user";
    ASSERT_TRUE(start().has_value());
    // Let the other user reach the socket at all; the broker's own check is what is tested.
    const fs::path& top = m_data.scratch().path();
    // Opens every folder from the socket's own up to the scratch folder. For /tmp/a/b/agent.sock
    // below /tmp/a it changes /tmp/a/b and /tmp/a, then stops at the shorter /tmp.
    for (fs::path p = socket().parent_path(); p.native().size() >= top.native().size(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    ::chmod(socket().c_str(), 0666);
    // Clearing the extra groups keeps the peer from gaining access through root's groups. The
    // client does not half-close, so an end of the connection comes from the broker.
    json got = raw_client(socket(), hello_line() + "\n", false, 5000, "setpriv --reuid=65534 --regid=65534 --clear-groups ");
    // Shows that the peer got past the file permissions, so the silence below is the broker's own
    // doing.
    EXPECT_FALSE(got.contains("connectError")) << got.dump();
    // The default "x" makes the check fail if the client reported no such field at all.
    EXPECT_EQ(got.value("received", "x"), "") << "not a byte answered";
    EXPECT_TRUE(got.value("eof", false));
    EXPECT_LT(got.value("ms", 5000), 4000) << "closed at once, not after the handshake time-out";
    EXPECT_TRUE(live_sessions().empty());
}

}
}
