/*
 * Tests the MCP client against child processes that it talks to over stdin and stdout: a node
 * fixture server, a python peer with a chosen fault, and the reference "everything" server. A
 * command must be enabled in a trust store before `connect` will start it. The session id then
 * serves `call_tool` and `disconnect`, while a call has an id of its own for `cancel` and reports
 * on a queue, finishing with one "end" or "error". Where order matters, a test waits for a line in
 * the peer's log before it goes on.
 */
#include "codec/codec.h"
#include "mcp/sessions.h"
#include "../support/temp_folder.h"
#include "client_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace quoll::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace test_support;

// The fixture server in `mode`, logging what it receives to `log`.
model::StdioTransport fixture(const std::string& mode, const std::filesystem::path& log)
{
    // Tests build this twice with equal arguments, once to run and once to enable, so that the
    // enabled command is the one that starts. `mode` picks the server's behaviour, and `log` is
    // the file that `await_log` polls.
    return { .command = NODE,
        .args = { QUOLL_SOURCE_DIR "/tests/mcp/peers/fixture_server.mjs", PEERS + "/sdk", mode, log.string() },
        .env = {} };
}

TEST(McpClient, AnUnenabledCommandSpawnsNothingAndConnectsOnceEnabled)
{
    test::TempFolder folder("quoll-mcp");
    auto marker = folder.path() / "spawned";
    // A command that would leave a trace if it ever ran.
    model::StdioTransport touch { .command = "/usr/bin/touch", .args = { marker.string() }, .env = {} };
    // The first connect takes the store as it is, with nothing enabled; `of` later adds the
    // command to this same store.
    Trusted trusted;
    auto refused = connect("s", touch, trusted.trust);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "this MCP command hasn't been enabled \u2014 review and enable it first");
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The refusal is all that stood in the way: enabled, the same command
    // runs (and, being no MCP server, ends the connection before answering;
    // by then it has left its trace).
    Connected touched { "s" };
    // Fails again, but for another reason: `touch` exits without answering the handshake. The
    // marker file tells this failure from the refusal above.
    auto ran = connect("s", touch, trusted.of(touch));
    ASSERT_FALSE(ran);
    EXPECT_TRUE(std::filesystem::exists(marker));

    Connected guard { "everything" };
    auto schema = connect("everything", everything(), trusted.of(everything()));
    ASSERT_TRUE(schema) << schema.error().message();
    EXPECT_EQ(schema->session_id, "everything");
    EXPECT_EQ(schema->server_name, "mcp-servers/everything");
    EXPECT_FALSE(schema->server_version.empty());
    EXPECT_FALSE(schema->resources.empty());
    EXPECT_FALSE(schema->prompts.empty());
    auto echo = std::find_if(schema->tools.begin(), schema->tools.end(), [](const McpTool& tool) { return tool.name == "echo"; });
    ASSERT_NE(echo, schema->tools.end());
    EXPECT_EQ(echo->input_schema["required"], json::array({ "message" }));
    // The schema crosses as JSON with its members in this order and every optional text written.
    auto written = codec::to_json_compact(*schema);
    EXPECT_TRUE(written.starts_with("{\"sessionId\":\"everything\",\"serverName\":\"mcp-servers/everything\",\"serverVersion\":"))
        << written.substr(0, 200);
    EXPECT_NE(written.find("\"description\":"), std::string::npos);
}

TEST(McpClient, ConnectFailuresNameTheirCause)
{
    Trusted trusted;
    test::TempFolder folder("quoll-mcp");
    auto log = folder.path() / "log";
    struct Case {
        model::StdioTransport transport;
        std::string message;
    };
    // Each case stops at a different point. A blank command counts as none; a leading space is
    // kept, so it names a file that doesn't exist; the third server answers the tools list with an
    // error; and the last process ends without a reply.
    std::vector<Case> cases {
        { { .command = "   ", .args = {}, .env = {} }, "connection failed: no command configured" },
        { { .command = " /usr/bin/node", .args = {}, .env = {} }, "failed to spawn ' /usr/bin/node': No such file or directory (os error 2)" },
        { fixture("tools-error", log), "discovery failed: Mcp error: -32001: no tools today" },
        // Reads the initialize request before it ends, so the write cannot meet a closed pipe.
        { { .command = "/bin/sh", .args = { "-c", "read -r request" }, .env = {} }, "connection failed: connection closed: initialize response" },
    };
    for (const auto& c : cases) {
        // The command is enabled first, or the trust refusal would hide the cause under test. The
        // id can be used again because a failed connect leaves no session behind.
        auto outcome = connect("failing", c.transport, trusted.of(c.transport));
        ASSERT_FALSE(outcome) << c.message;
        EXPECT_EQ(outcome.error().message(), c.message);
    }
    // Nothing was entered: a call on the id finds no session.
    auto [sender, receiver] = event_queue::make<McpEvent>();
    auto call = call_tool("c", "failing", "one", "", sender);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().message(), "unknown session id (connect first)");
}

// Resources and prompts are optional, so an error in either leaves an empty list. Tools are not:
// the "tools-error" mode in the test above fails the whole connect.
TEST(McpClient, DiscoveryFollowsPagesAndToleratesOptionalListFailures)
{
    Trusted trusted;
    test::TempFolder folder("quoll-mcp");
    auto log = folder.path() / "log";
    // Declared after the folder and so destroyed before it, which ends the session while the
    // folder object still exists.
    Connected guard { "pages" };
    auto schema = connect("pages", fixture("pages", log), trusted.of(fixture("pages", log)));
    ASSERT_TRUE(schema) << schema.error().message();
    EXPECT_EQ(schema->server_name, "");
    EXPECT_EQ(schema->server_version, "");
    std::vector<std::string> names;
    for (const auto& tool : schema->tools)
        names.push_back(tool.name);
    EXPECT_EQ(names, (std::vector<std::string> { "one", "two", "three", "hang", "notify", "fails", "fds" }));
    EXPECT_EQ(schema->tools[0].description, std::nullopt);
    EXPECT_EQ(schema->tools[1].description, "second");
    // A second resource page that fails empties the list; failing prompts leave none.
    EXPECT_TRUE(schema->resources.empty());
    EXPECT_TRUE(schema->prompts.empty());
    // Written with sorted schema members and null descriptions.
    EXPECT_EQ(codec::to_json_compact(schema->tools[0]),
        R"({"name":"one","description":null,"inputSchema":{"properties":{"a":{"type":"number"},"z":{"type":"string"}},"type":"object"}})");

    // Following a repeated cursor would go round without end, so discovery has to stop at the
    // repeat and keep what it has.
    Connected repeat_guard { "repeat" };
    auto repeated = connect("repeat", fixture("repeat", log), trusted.of(fixture("repeat", log)));
    ASSERT_TRUE(repeated) << repeated.error().message();
    EXPECT_EQ(repeated->tools.size(), 2u); // the first page and the one that repeated its cursor

    Connected bare_guard { "bare" };
    auto bare = connect("bare", fixture("bare", log), trusted.of(fixture("bare", log)));
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_TRUE(bare->tools.empty() && bare->resources.empty() && bare->prompts.empty());
}

TEST(McpClient, ToolCallsGiveTheirEventsAndOneLastEvent)
{
    Trusted trusted;
    test::TempFolder folder("quoll-mcp");
    auto log = folder.path() / "log";
    Connected guard { "calls" };
    ASSERT_TRUE(connect("calls", fixture("pages", log), trusted.of(fixture("pages", log))));

    struct Case {
        std::string tool;
        std::string arguments;
        std::vector<std::string> kinds;
        std::string last_error;
    };
    // Blank text and "null" both stand for no arguments. A tool that reports failure in its result
    // still delivers its message before the error, while an unknown tool gives the protocol error
    // alone.
    std::vector<Case> cases {
        { "notify", "  ", { "progress", "log", "message", "end" }, "" },
        { "notify", "null", { "progress", "log", "message", "end" }, "" },
        { "fails", "{}", { "message", "error" }, "tool returned an error result" },
        { "missing", "", { "error" }, "Mcp error: -32602: unknown tool" },
    };
    for (const auto& c : cases) {
        auto [sender, receiver] = event_queue::make<McpEvent>();
        // The sender is moved in so that the test holds none; a copy kept here would hold the
        // queue open past the last event, and the final receive checks that it closes.
        ASSERT_TRUE(call_tool("call", "calls", c.tool, c.arguments, std::move(sender)));
        auto events = events_until_last(receiver);
        EXPECT_EQ(kinds(events), c.kinds) << c.tool;
        if (!c.last_error.empty()) {
            EXPECT_EQ(events.back().error, c.last_error);
        }
        McpEvent extra;
        EXPECT_FALSE(receiver.receive(extra)) << "the queue closes after the last event";
    }

    auto [sender, receiver] = event_queue::make<McpEvent>();
    ASSERT_TRUE(call_tool("n", "calls", "notify", R"({"k":"v"})", std::move(sender)));
    auto events = events_until_last(receiver);
    ASSERT_EQ(events.size(), 4u);
    // Missing optional parts are written as null, and progress is a floating-point number, hence
    // 3.0.
    EXPECT_EQ(codec::to_json_compact(events[0]),
        R"({"id":"n","kind":"progress","data":{"message":null,"progress":3.0,"total":null}})");
    EXPECT_EQ(codec::to_json_compact(events[1]),
        R"({"id":"n","kind":"log","data":{"data":{"a":[2],"b":1},"level":"warning","logger":null}})");
    EXPECT_EQ(events[2].data->at("content")[0]["text"], R"({"k":"v"})");
}

TEST(McpClient, BadArgumentsAndUnknownSessionsStartNothing)
{
    struct Case {
        std::string arguments;
        std::string prefix;
    };
    // The session is unknown in all four cases, yet the first three complain about the arguments:
    // the text is parsed before the session is looked up. "{} x" is refused for what follows a
    // complete object.
    std::vector<Case> cases {
        { "[1]", "invalid arguments JSON: arguments must be a JSON object" },
        { "{\"a\":", "invalid arguments JSON: " },
        { "{} x", "invalid arguments JSON: " },
        { "{}", "unknown session id (connect first)" },
    };
    for (const auto& c : cases) {
        auto [sender, receiver] = event_queue::make<McpEvent>();
        auto outcome = call_tool("x", "no-such-session", "t", c.arguments, std::move(sender));
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().message().starts_with(c.prefix)) << outcome.error().message();
        McpEvent event;
        // A refused call lets go of its sender without an event, so the queue ends empty.
        EXPECT_FALSE(receiver.receive(event));
    }
}

TEST(McpClient, CancelEndsTheCallOnceAndTellsTheServer)
{
    Trusted trusted;
    test::TempFolder folder("quoll-mcp");
    auto log = folder.path() / "log";
    Connected guard { "cancel" };
    ASSERT_TRUE(connect("cancel", fixture("pages", log), trusted.of(fixture("pages", log))));

    auto [sender, receiver] = event_queue::make<McpEvent>();
    // The sender is copied here and keeps the queue open until its `release` below, so the test
    // checks the event and not the end of the queue.
    ASSERT_TRUE(call_tool("h", "cancel", "hang", "", sender));
    // The server must have the request before the cancel, so that there is a running call for it
    // to be told about.
    ASSERT_TRUE(await_log(log, "hang "));
    cancel("h");
    cancel("h"); // a second cancel finds nothing
    ASSERT_TRUE(await_log(log, "cancelled "));
    EXPECT_NE(read_text(log).find("request abandoned by the caller"), std::string::npos);
    McpEvent event;
    ASSERT_TRUE(receiver.receive(event));
    // A call that its caller cancels finishes with "end" and not with "error".
    EXPECT_EQ(event.kind, McpEventKind::End);

    // A finished call: a late cancel adds nothing.
    auto [late_sender, late_receiver] = event_queue::make<McpEvent>();
    ASSERT_TRUE(call_tool("f", "cancel", "fails", "", std::move(late_sender)));
    EXPECT_EQ(kinds(events_until_last(late_receiver)), (std::vector<std::string> { "message", "error" }));
    cancel("f");
    EXPECT_FALSE(late_receiver.receive(event));

    // Ending the session fails a call still waiting, with one "error".
    sender.release();
    auto [open_sender, open_receiver] = event_queue::make<McpEvent>();
    ASSERT_TRUE(call_tool("w", "cancel", "hang", "", std::move(open_sender)));
    // Follows without waiting for the log, so the call must get its one error whether or not the
    // server has read the request yet.
    disconnect("cancel");
    auto events = events_until_last(open_receiver);
    ASSERT_EQ(kinds(events), (std::vector<std::string> { "error" }));
    EXPECT_EQ(events[0].error, "Transport closed");
}

TEST(McpClient, TheChildGetsOnlyItsPipesARunsInItsOwnSessionAndIsReaped)
{
    Trusted trusted;
    test::TempFolder folder("quoll-mcp");
    auto log = folder.path() / "log";
    // A descriptor of ours that is not close-on-exec must still not reach the server.
    auto leak = folder.path() / "leak-marker";
    // Opened without O_CLOEXEC and before the server starts, so a plain fork and exec would pass
    // it on. It stays open until the tool has reported the descriptors it sees.
    int fd = ::open(leak.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(connect("fds", fixture("pages", log), trusted.of(fixture("pages", log))));
    auto [sender, receiver] = event_queue::make<McpEvent>();
    ASSERT_TRUE(call_tool("fd", "fds", "fds", "", std::move(sender)));
    auto events = events_until_last(receiver);
    ::close(fd);
    ASSERT_EQ(kinds(events), (std::vector<std::string> { "message", "end" }));
    auto report = json::parse(events[0].data->at("content")[0]["text"].get<std::string>());
    for (const auto& target : report["fds"])
        EXPECT_EQ(target.get<std::string>().find("leak-marker"), std::string::npos);
    int pid = report["pid"];
    // A session id equal to the process id means that the child leads a session of its own, so a
    // Ctrl-C in the test's terminal isn't delivered to it.
    EXPECT_EQ(report["sid"], pid);
    EXPECT_NE(::getsid(0), pid);
    disconnect("fds");
    // Reaped: no such process any more, not even a zombie.
    EXPECT_TRUE(await_gone(pid));
    disconnect("fds"); // twice is harmless
}

// The session is entered before its server starts, so a disconnect of the
// id ends a connect whose server never answers; nothing stays in the table.
TEST(McpClient, DisconnectEndsAConnectThatHangs)
{
    Trusted trusted;
    test::TempFolder folder("quoll-mcp");
    auto log = folder.path() / "log";
    auto mute = misbehaving("mute", log);
    const auto& trust = trusted.of(mute);
    auto connecting = std::async(std::launch::async, [&] { return connect("hanging", mute, trust); });
    // Once the server has logged the request, `connect` is known to be in its handshake, which is
    // the state the disconnect has to end.
    ASSERT_TRUE(await_log(log, "got initialize"));
    disconnect("hanging");
    auto outcome = connecting.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "connection failed: Cancelled");
    auto [sender, receiver] = event_queue::make<McpEvent>();
    EXPECT_EQ(call_tool("c", "hanging", "any", "", sender).error().message(), "unknown session id (connect first)");
}

// A tool's answer longer than a message may be ends its call with an error
// instead of leaving it waiting.
TEST(McpClient, AnAnswerTooLargeToReadEndsTheCall)
{
    Trusted trusted;
    test::TempFolder folder("quoll-mcp");
    auto huge = misbehaving("huge-answer", folder.path() / "log");
    Connected guard { "huge" };
    ASSERT_TRUE(connect("huge", huge, trusted.of(huge)));
    auto [sender, receiver] = event_queue::make<McpEvent>();
    // The call is accepted, because the size shows only when the answer arrives. The failure
    // therefore comes as the call's last event and not as the result of `call_tool`.
    ASSERT_TRUE(call_tool("big", "huge", "huge", "", std::move(sender)));
    auto events = events_until_last(receiver);
    ASSERT_EQ(kinds(events), (std::vector<std::string> { "error" }));
    EXPECT_EQ(events[0].error, "Transport error: the server's answer is larger than 16 MiB");
}

// What a server sends in place of the initialize answer ends the handshake
// at once, in the client library's words.
TEST(McpClient, AHandshakeAnsweredWithSomethingElseFailsAtOnce)
{
    Trusted trusted;
    test::TempFolder folder("quoll-mcp");
    struct Case {
        std::string mode;
        std::string message;
    };
    // The initialize request has id 1, so a result or an error that carries 101 answers nothing
    // the client asked. The third peer prints plain text where a message is due, and the error
    // quotes that line.
    std::vector<Case> cases {
        { "other-id", "connection failed: conflict initialized response id: expected 1, got 101" },
        { "other-error-id", "connection failed: uncorrelated error response: expected id 1, error response carried 101" },
        { "not-json", "connection failed: expect initialized response, but received: starting up..." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto server = misbehaving(c.mode, folder.path() / "log");
        auto outcome = connect("stray", server, trusted.of(server));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), c.message);
    }
}

// A server that stays when its input ends is asked to terminate, away from
// the disconnect.
TEST(McpClient, AServerThatIgnoresTheEndOfItsInputIsTerminated)
{
    Trusted trusted;
    test::TempFolder folder("quoll-mcp");
    auto log = folder.path() / "log";
    auto stubborn = misbehaving("ignore-eof", log);
    ASSERT_TRUE(connect("stubborn", stubborn, trusted.of(stubborn)));
    // Ends the server's input, which this mode ignores. A server that logs its own termination was
    // stopped by a signal it could handle, not by SIGKILL. The log is polled because this may
    // happen after `disconnect` has returned.
    disconnect("stubborn");
    EXPECT_TRUE(await_log(log, "terminated"));
}

TEST(McpClient, ProgressFromTheReferenceServer)
{
    Trusted trusted;
    Connected guard { "ref" };
    ASSERT_TRUE(connect("ref", everything(), trusted.of(everything())));
    auto [sender, receiver] = event_queue::make<McpEvent>();
    ASSERT_TRUE(call_tool("long", "ref", "trigger-long-running-operation", R"({"duration":1,"steps":3})", std::move(sender)));
    auto events = events_until_last(receiver);
    auto seen = kinds(events);
    // Three steps give three progress events, and `total` carries the number of steps. Other
    // events may come between them, but the first must be progress, since `total` is read from it,
    // and the last must be "end".
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "progress"), 3) << codec::to_json_compact(events.front());
    EXPECT_EQ(seen.back(), "end");
    EXPECT_EQ(events.front().data->at("total"), 3.0);
}

}
}
