#include "mcp_protocol/connection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quoll::mcp_protocol {
namespace {

using nlohmann::json;
using Kind = RequestFailure::Kind;

// Readiness, not timing: how long a test waits for a line that must come.
constexpr int LINE_WAIT_MS = 60'000;

// The peer's end of a socket pair whose other end is the connection's, and
// the connection's reading loop on a thread of its own.
class Wire {
public:
    Wire()
    {
        // A write to a peer that has gone must fail, not end the test program.
        ::signal(SIGPIPE, SIG_IGN);
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        m_ours = pair[0];
        m_peer = pair[1];
        connection = *Connection::over_descriptors(m_ours, m_ours);
    }
    ~Wire()
    {
        connection->close();
        if (m_reader.joinable())
            m_reader.join();
        // The drainer sees the end of its stream once our end is closed.
        ::close(m_ours);
        if (m_drainer.joinable())
            m_drainer.join();
        close_peer();
    }

    // The peer reads and drops whatever is written to it, as a peer that
    // keeps up does: writes never wait on a full socket.
    void drain()
    {
        m_drainer = std::thread([peer = m_peer] {
            char chunk[65536];
            while (::read(peer, chunk, sizeof chunk) > 0) { }
        });
    }

    void run(Handlers handlers = {})
    {
        m_reader = std::thread([this, handlers = std::move(handlers)] { ended.set_value(connection->run(handlers)); });
    }

    void write(std::string_view text)
    {
        while (!text.empty()) {
            ssize_t wrote = ::write(m_peer, text.data(), text.size());
            ASSERT_GT(wrote, 0);
            text.remove_prefix(static_cast<size_t>(wrote));
        }
    }

    // The next line the connection wrote, or "" when none came.
    std::string read_line()
    {
        while (true) {
            if (auto end = m_read.find('\n'); end != std::string::npos) {
                std::string line = m_read.substr(0, end);
                m_read.erase(0, end + 1);
                return line;
            }
            pollfd ready { m_peer, POLLIN, 0 };
            if (::poll(&ready, 1, LINE_WAIT_MS) <= 0)
                return "";
            char chunk[4096];
            ssize_t got = ::read(m_peer, chunk, sizeof chunk);
            if (got <= 0)
                return "";
            m_read.append(chunk, static_cast<size_t>(got));
        }
    }

    void close_peer()
    {
        if (m_peer >= 0)
            ::close(std::exchange(m_peer, -1));
    }

    std::shared_ptr<Connection> connection;
    std::promise<TransportEnd> ended;

private:
    int m_ours = -1;
    int m_peer = -1;
    std::string m_read;
    std::thread m_reader;
    std::thread m_drainer;
};

// Every outcome a request got, by the order its answer came in.
struct Answers {
    std::mutex mutex;
    std::vector<Answer> answers;

    std::function<void(Answer)> collect()
    {
        return [this](Answer answer) {
            std::lock_guard lock(mutex);
            answers.push_back(std::move(answer));
        };
    }
};

TEST(Connection, AnswersAndErrorsReachTheirRequestsAndStraysAreReported)
{
    Wire wire;
    std::vector<std::string> strays;
    std::promise<void> second_stray;
    Handlers handlers;
    handlers.on_stray = [&](const Stray& stray) {
        strays.push_back(std::string(stray.response ? "response " : "unreadable ") + std::string(stray.text));
        if (strays.size() == 2)
            second_stray.set_value();
    };
    wire.run(handlers);

    std::promise<Answer> first;
    std::promise<Answer> second;
    auto one = wire.connection->send_request("tools/list", json::object(), [&](Answer a) { first.set_value(std::move(a)); });
    auto two = wire.connection->send_request("tools/call", json::object(), [&](Answer a) { second.set_value(std::move(a)); });
    ASSERT_TRUE(one && two);
    EXPECT_EQ(wire.read_line(), R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})");
    EXPECT_EQ(wire.read_line(), R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{}})");

    wire.write(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"bad","data":[1]}})" "\n"
               R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})" "\n"
               R"({"jsonrpc":"2.0","id":7,"result":{}})" "\n"
               "not json\n");
    Answer failed = second.get_future().get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::PeerError);
    EXPECT_EQ(failed.error().error, (ErrorObject { -32602, "bad", json::array({ 1 }) }));
    Answer answered = first.get_future().get();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, (json { { "tools", json::array() } }));

    second_stray.get_future().wait();
    EXPECT_EQ(strays, (std::vector<std::string> { R"(response {"jsonrpc":"2.0","id":7,"result":{}})", "unreadable not json" }));
    // The line that is no message is answered with its error.
    std::string reply = wire.read_line();
    EXPECT_TRUE(reply.starts_with(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message")")) << reply;
}

// Requests in flight when the peer goes, and those sent after, each learn
// once that the connection closed; none is left waiting.
TEST(Connection, EveryRequestEndsOnceWhenThePeerGoes)
{
    Wire wire;
    wire.run();
    Answers answers;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(wire.connection->send_request("ping", nullptr, answers.collect()));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(wire.read_line().empty());
    wire.close_peer();
    EXPECT_EQ(wire.ended.get_future().get().reason, TransportEnd::Reason::PeerEnded);
    {
        std::lock_guard lock(answers.mutex);
        ASSERT_EQ(answers.answers.size(), 3u);
        for (const auto& answer : answers.answers) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind, Kind::Closed);
        }
    }
    bool ran = false;
    auto late = wire.connection->send_request("ping", nullptr, [&](Answer) { ran = true; });
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, Kind::Closed);
    EXPECT_FALSE(ran);
}

// Threads sending while another closes: every request either fails as it is
// sent (its callback never runs) or has its callback run exactly once.
TEST(Connection, CloseRacingRequestsLeavesNoneUnansweredOrAnsweredTwice)
{
    constexpr int THREADS = 4;
    constexpr int EACH = 200;
    Wire wire;
    wire.drain();
    wire.run();
    std::atomic<int> refused = 0;
    std::atomic<int> answered = 0;
    std::atomic<int> twice = 0;
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < EACH; ++i) {
                auto once = std::make_shared<std::atomic<bool>>(false);
                auto sent = wire.connection->send_request("ping", nullptr, [&, once](Answer answer) {
                    if (once->exchange(true))
                        ++twice;
                    EXPECT_FALSE(answer);
                    ++answered;
                });
                if (!sent)
                    ++refused;
            }
        });
    wire.connection->close();
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(wire.ended.get_future().get().reason, TransportEnd::Reason::Closed);
    EXPECT_EQ(refused + answered, THREADS * EACH);
    EXPECT_EQ(twice, 0);
}

// A peer that stopped reading: the write fails with the system's reason,
// and the connection counts as closed from then on.
TEST(Connection, AFailedWriteFailsTheRequestAndClosesTheConnection)
{
    Wire wire;
    wire.close_peer();
    bool ran = false;
    auto sent = wire.connection->send_request("ping", nullptr, [&](Answer) { ran = true; });
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, Kind::SendFailed);
    EXPECT_EQ(sent.error().detail, "Broken pipe (os error 32)");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(wire.connection->is_closed());
    auto later = wire.connection->send_request("ping", nullptr, [&](Answer) { ran = true; });
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind, Kind::Closed);
}

// A line past the cap is skipped whole and answered with a parse error; the
// line after it is read as usual.
TEST(Connection, ALineOverTheCapIsSkippedAndTheNextOneRead)
{
    Wire wire;
    std::promise<Notification> noticed;
    Handlers handlers;
    handlers.on_notification = [&](Notification notification) { noticed.set_value(std::move(notification)); };
    wire.run(handlers);
    std::thread writer([&] {
        std::string huge = R"({"jsonrpc":"2.0","method":"big","params":{"x":")";
        huge.append(MAX_LINE_BYTES, 'x');
        huge += "\"}}\n";
        wire.write(huge);
        wire.write(R"({"jsonrpc":"2.0","method":"small"})" "\n");
    });
    EXPECT_EQ(wire.read_line(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the message is too long"}})");
    EXPECT_EQ(noticed.get_future().get().method, "small");
    writer.join();
}

// An answer too large to read ends the request it belongs to, told by the
// id the message opens or closes with; one whose id cannot be read ends
// every request still waiting. A notification too large ends none.
TEST(Connection, AnAnswerOverTheCapEndsItsRequest)
{
    struct Case {
        std::string name;
        std::string head; // before the filler
        std::string tail; // after it
        std::vector<bool> ended; // of requests 1 and 2
    };
    std::vector<Case> cases {
        { "id written last", R"({"result":{"text":")", R"("},"jsonrpc":"2.0","id":2})", { false, true } },
        { "id written first", R"({"jsonrpc":"2.0","id":1,"result":{"text":")", R"("}})", { true, false } },
        { "a nested id is not the message's", R"({"jsonrpc":"2.0","result":{"id":1,"text":")", R"(","more":{"id":1}}})", { true, true } },
        { "no id to read", R"({"jsonrpc":"2.0","result":{"text":")", R"("}})", { true, true } },
        { "a notification", R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":")", R"("}})", { false, false } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        wire.run();
        std::vector<std::promise<Answer>> answers(2);
        for (auto& answer : answers)
            ASSERT_TRUE(wire.connection->send_request("tools/call", json::object(),
                [&answer](Answer a) { answer.set_value(std::move(a)); }));
        std::thread writer([&] {
            std::string huge = c.head;
            huge.append(MAX_LINE_BYTES, 'x');
            huge += c.tail + "\n";
            wire.write(huge);
            // Whatever is still waiting is answered afterwards, in order.
            wire.write(R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n" R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n");
        });
        for (size_t i = 0; i < answers.size(); ++i) {
            Answer answer = answers[i].get_future().get();
            if (c.ended[i]) {
                ASSERT_FALSE(answer) << i;
                EXPECT_EQ(answer.error().kind, Kind::TooLarge);
            } else {
                EXPECT_TRUE(answer) << i;
            }
        }
        writer.join();
    }
}

}
}
