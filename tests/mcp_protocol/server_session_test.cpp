/*
 * Runs a server session over two real pipes while the test plays the client, writing lines into
 * one and reading answers from the other. StartedSession starts the session on a second thread,
 * since the start returns only once initialize has arrived or the input has ended, and it leaves
 * three answers queued that a test must read before its own. TestHandler supplies the tools and
 * shows the test, through an atomic flag and a promise, what a running call is doing. The last
 * tests cover the ways a session ends.
 */
#include "mcp_protocol/server_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace quoll::mcp_protocol {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Readiness, not timing: how long a test waits for an answer that must come.
constexpr int ANSWER_WAIT_MS = 10'000;

// A handler with two tools: "echo" answers with its arguments, "wait" blocks
// until its call is cancelled and then reports it.
class TestHandler : public ServerHandler {
public:
    // Set where the call runs and polled by the test's thread, hence atomic.
    std::atomic<bool> wait_was_stopped { false };
    // A promise can be fulfilled once, so one handler can serve a single "wait" call; a second
    // would throw.
    std::promise<void> wait_started;

    // These come back in the initialize answer: the first two as serverInfo, the third as
    // instructions.
    ServerInfo info() const override { return { "test", "1.0", "be nice" }; }
    std::vector<ToolDescription> list_tools() const override
    {
        // Only "echo" is listed; "wait" can still be called by name. The tools/list test compares
        // the whole answer, so another entry here changes its expected text.
        return { { "echo", "Echoes.", nlohmann::ordered_json { { "type", "object" } } } };
    }
    std::expected<json, ErrorObject> call_tool(const ToolCall& call, const std::optional<std::string>& client) override
    {
        if (call.name == "wait") {
            wait_started.set_value();
            // Ends only on a stop request, so a test that calls this tool has to cancel it.
            while (!call.stop.stop_requested())
                std::this_thread::sleep_for(5ms);
            wait_was_stopped = true;
            // Still returns a result after the stop. The session has to drop it, which the
            // cancellation test checks.
            return text_result("stopped");
        }
        if (call.name == "echo")
            return text_result(params_json(call.arguments).dump() + " from " + client.value_or("nobody"));
        return std::unexpected(ErrorObject { INVALID_PARAMS, "tool not found", std::nullopt });
    }
};

// The client's end of the two pipes.
class SessionWire {
public:
    // In each pair index 0 is the reading end and 1 the writing end. The session is given
    // to_server[0] and from_server[1]; the test uses the other two.
    int to_server[2];
    int from_server[2];
    SessionWire()
    {
        EXPECT_EQ(::pipe2(to_server, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(from_server, O_CLOEXEC), 0);
    }
    ~SessionWire()
    {
        // Goes through close_input so that an end the test has already closed is not closed twice.
        close_input();
        for (int fd : { to_server[0], from_server[0], from_server[1] })
            ::close(fd);
    }
    // The extra byte is the newline that ends the message. A failed ASSERT leaves only this
    // function, not the calling test.
    void send(const std::string& line) { ASSERT_EQ(::write(to_server[1], (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1)); }
    void close_input()
    {
        if (to_server[1] >= 0)
            ::close(to_server[1]);
        // Marks the end as closed, which makes a second call harmless even if the system has given
        // the number to another file.
        to_server[1] = -1;
    }
    // The next line from the server, or "" when none came.
    std::string next_line()
    {
        // One read may bring several lines or part of one. With "a\nb\n" in the buffer this call
        // returns "a", and the next returns "b" without touching the pipe.
        for (;;) {
            size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd fd { from_server[0], POLLIN, 0 };
            // The wait starts afresh after each chunk, so it limits the silence and not the whole
            // call.
            if (::poll(&fd, 1, ANSWER_WAIT_MS) <= 0)
                return "";
            char chunk[4096];
            ssize_t got = ::read(from_server[0], chunk, sizeof chunk);
            // Zero means the server's end is closed and a negative number is a failed read; both
            // count as no line.
            if (got <= 0)
                return "";
            m_buffer.append(chunk, size_t(got));
        }
    }
    // A missing answer arrives here as "", which json::parse rejects by throwing, so the test
    // fails at once.
    json next() { return json::parse(next_line()); }
    bool nothing_more_within(std::chrono::milliseconds wait)
    {
        pollfd fd { from_server[0], POLLIN, 0 };
        // Both checks are needed: lines already read sit in the buffer, where poll cannot see
        // them. A closed pipe also makes poll return more than 0, so it does not count as silence.
        return m_buffer.empty() && ::poll(&fd, 1, int(wait.count())) == 0;
    }

private:
    std::string m_buffer;
};

static std::string initialize_line(const std::string& version, int id = 1)
{
    // The client name "wire" is what client_name() and the echo tool report later.
    return json { { "jsonrpc", "2.0" }, { "id", id }, { "method", "initialize" },
        { "params", { { "protocolVersion", version }, { "capabilities", json::object() }, { "clientInfo", { { "name", "wire" }, { "version", "0" } } } } } }
        .dump();
}

// Members are destroyed in reverse order, so this struct lets go of its session before the wire
// closes the descriptors the session was given.
struct StartedSession {
    SessionWire wire;
    std::shared_ptr<TestHandler> handler = std::make_shared<TestHandler>();
    std::shared_ptr<ServerSession> session;

    explicit StartedSession(const std::string& version = "2025-06-18")
    {
        // launch::async forces a real thread; a deferred start would not run until get(). The
        // lambda refers to members, which is sound because get() is called before the constructor
        // ends.
        auto starting = std::async(std::launch::async, [&] { return ServerSession::start(wire.to_server[0], wire.from_server[1], handler); });
        // The two requests ahead of initialize fix the order of the queued answers: "p", "early",
        // then the one to initialize.
        wire.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
        wire.send(R"({"jsonrpc":"2.0","id":"early","method":"tools/list"})");
        wire.send(initialize_line(version));
        auto started = starting.get();
        // On a failed start the session stays null, which is why the tests assert it first.
        if (started)
            session = *started;
    }
};

TEST(ServerSession, PingIsAnsweredAndOtherRequestsRefusedBeforeInitialize)
{
    StartedSession s;
    ASSERT_TRUE(s.session);
    EXPECT_EQ(s.wire.next_line(), R"({"jsonrpc":"2.0","id":"p","result":{}})");
    json early = s.wire.next();
    EXPECT_EQ(early["id"], "early");
    EXPECT_EQ(early["error"]["code"], INVALID_REQUEST);
    json init = s.wire.next();
    EXPECT_EQ(init["result"]["serverInfo"], json({ { "name", "test" }, { "version", "1.0" } }));
    EXPECT_EQ(init["result"]["capabilities"], json({ { "tools", json::object() } }));
    EXPECT_EQ(init["result"]["instructions"], "be nice");
    EXPECT_EQ(s.session->client_name(), "wire");
}

TEST(ServerSession, ProtocolVersionIsTheClientsWhenSupportedElseTheNewest)
{
    // An unknown version is not refused: asking for 1999-01-01 is answered with the first
    // supported entry.
    const std::pair<const char*, const char*> cases[] = {
        { "2024-11-05", "2024-11-05" },
        { "2025-03-26", "2025-03-26" },
        { "2025-06-18", "2025-06-18" },
        { "1999-01-01", SUPPORTED_PROTOCOL_VERSIONS.front().data() },
    };
    for (const auto& [asked, answered] : cases) {
        SCOPED_TRACE(asked);
        StartedSession s(asked);
        ASSERT_TRUE(s.session);
        // Skips the answers to "p" and "early" to reach the one for initialize.
        s.wire.next_line();
        s.wire.next_line();
        EXPECT_EQ(s.wire.next()["result"]["protocolVersion"], answered);
    }
}

TEST(ServerSession, RequestsAfterInitializeReachTheHandlerOrTheirError)
{
    StartedSession s;
    ASSERT_TRUE(s.session);
    for (int i = 0; i < 3; ++i)
        s.wire.next_line();
    // A notification gets no answer, so the next line read already belongs to id 2.
    s.wire.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    s.wire.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
    // Inside the result the keys come sorted, as nlohmann's json stores them: description,
    // inputSchema, name.
    EXPECT_EQ(s.wire.next_line(), R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"description":"Echoes.","inputSchema":{"type":"object"},"name":"echo"}]}})");
    s.wire.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"x":1}}})");
    // The arguments travel as text inside a JSON string, hence the escaped quotes.
    EXPECT_EQ(s.wire.next_line(), R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"text":"{\"x\":1} from wire","type":"text"}]}})");
    s.wire.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"nope"}})");
    EXPECT_EQ(s.wire.next_line(), R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"tool not found"}})");
    s.wire.send(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{}})");
    EXPECT_EQ(s.wire.next()["error"]["code"], INVALID_PARAMS);
    s.wire.send(R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})");
    EXPECT_EQ(s.wire.next_line(), R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found"}})");
    s.wire.send(R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    EXPECT_EQ(s.wire.next()["error"]["code"], INVALID_REQUEST);
    // A malformed line is answered without ending the session, as the ping after it shows.
    s.wire.send("this is not json");
    EXPECT_EQ(s.wire.next()["error"]["code"], PARSE_ERROR);
    s.wire.send(R"({"jsonrpc":"2.0","id":8,"method":"ping"})");
    EXPECT_EQ(s.wire.next_line(), R"({"jsonrpc":"2.0","id":8,"result":{}})");
}

TEST(ServerSession, ACancelledCallIsStoppedAndNeverAnswered)
{
    StartedSession s;
    ASSERT_TRUE(s.session);
    for (int i = 0; i < 3; ++i)
        s.wire.next_line();
    s.wire.send(R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"wait"}})");
    // Cancelling before the tool runs would prove nothing about its stop token, so the test waits
    // for the call to begin.
    ASSERT_EQ(s.handler->wait_started.get_future().wait_for(10s), std::future_status::ready);
    s.wire.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":10,"reason":"bored"}})");
    s.wire.send(R"({"jsonrpc":"2.0","id":11,"method":"ping"})");
    // The ping's answer is the next line: the cancelled call sends none.
    EXPECT_EQ(s.wire.next_line(), R"({"jsonrpc":"2.0","id":11,"result":{}})");
    // The ping does not wait for the cancelled call, so the tool may notice the stop later. 400
    // turns of 5 ms allow it about two seconds.
    for (int i = 0; i < 400 && !s.handler->wait_was_stopped; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(s.handler->wait_was_stopped);
    // By now the tool has returned its result, so a stray answer would have a chance to appear.
    EXPECT_TRUE(s.wire.nothing_more_within(100ms));
}

TEST(ServerSession, EndOfInputEndsTheSessionAfterCallsInFlightAreAnswered)
{
    StartedSession s;
    ASSERT_TRUE(s.session);
    for (int i = 0; i < 3; ++i)
        s.wire.next_line();
    s.wire.send(R"({"jsonrpc":"2.0","id":20,"method":"tools/call","params":{"name":"echo","arguments":{}}})");
    // Closes at once, so the session may meet the end of input while the call is still running.
    s.wire.close_input();
    EXPECT_EQ(s.wire.next()["id"], 20);
    auto end = s.session->wait_for(10s);
    // There are two layers: the outer one is empty while the session still runs, and the inner one
    // tells how it ended.
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->has_value());
}

TEST(ServerSession, CancelEndsAnIdleSession)
{
    StartedSession s;
    ASSERT_TRUE(s.session);
    EXPECT_FALSE(s.session->wait_for(0ms).has_value());
    // The input pipe is still open, so nothing but the cancel can end this session.
    s.session->cancel();
    EXPECT_TRUE(s.session->wait_for(10s).has_value());
}

TEST(ServerSession, StartFailsWhenTheInputEndsBeforeInitialize)
{
    SessionWire wire;
    wire.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    wire.close_input();
    // Can run on the test's own thread because the ping and the end of input already wait in the
    // pipe.
    auto started = ServerSession::start(wire.to_server[0], wire.from_server[1], std::make_shared<TestHandler>());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().code, ProtocolError::Code::EndedBeforeInitialize);
    EXPECT_EQ(started.error().message(), "the client closed the connection before initializing it");
}

}
}
