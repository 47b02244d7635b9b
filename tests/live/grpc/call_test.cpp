// Calls of every kind against @grpc/grpc-js, seen through their events.

#include "../live_peers.h"
#include "grpc_peer.h"
#include "live/grpc/call.h"
#include "live/grpc/proto_loader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quoll::live_grpc {

// Drives unary, server-streaming, client-streaming and bidirectional calls against one live server
// and compares the event sequences that come back. A test gives an id, a method and JSON texts to
// start or run; these hand invoke the sending half of a fresh queue, and the test reads the
// receiving half event by event or until it closes. The server process and the loaded schema are
// shared by the whole suite, so later sends, ends and cancels find their call by id alone.
// Expected events come from small builders, and googletest finds this printer by
// argument-dependent lookup, so a failed comparison shows events as JSON.
inline void PrintTo(const GrpcEvent& event, std::ostream* out)
{
    *out << codec::to_json_compact(event);
}

namespace {

using json = nlohmann::ordered_json;
using Receiver = event_queue::Receiver<GrpcEvent>;

// The text is dumped with an indent of two and ordered_json keeps insertion order, so a comparison
// also fixes the layout and the member order of the received JSON.
GrpcEvent message(const std::string& id, const json& data)
{
    return { id, GrpcEventKind::Message, data.dump(2), std::nullopt };
}

// Status 0 and no text. Inside the tests a plain end is this builder, while live_grpc::end is the
// function that closes a call's request stream; dropping the qualifier there would merely build an
// event.
GrpcEvent end(const std::string& id)
{
    return { id, GrpcEventKind::End, std::nullopt, 0 };
}

// The code stays empty when the failure carries no gRPC status, as when no connection could be
// made.
GrpcEvent error(const std::string& id, const std::string& text, std::optional<int32_t> code)
{
    return { id, GrpcEventKind::Error, text, code };
}

class GrpcCallTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The server offers no reflection, so the calls here rest entirely on the schema loaded
        // from files.
        s_server = new test::GrpcServer(test::GrpcServer::Reflection::None);
        // Both files go into one schema, which lets a single id resolve the route guide and the
        // probe services.
        auto schema = load_protos({ "routeguide/route_guide.proto", "probe/probe.proto" }, { test::GRPC_PROTOS });
        ASSERT_TRUE(schema.has_value()) << schema.error().message();
        s_schema_id = new std::string(schema->schema_id);
    }
    static void TearDownTestSuite()
    {
        // The id is read here, so the schema has to be dropped before the string is deleted.
        drop_schema(*s_schema_id);
        delete s_schema_id;
        delete s_server;
    }

    // Starts a call whose events the test then reads off the queue.
    static std::expected<Receiver, GrpcError> start(const std::string& id, const std::string& service,
        const std::string& method, std::vector<std::string> messages, model::KeyValues metadata = {},
        std::optional<std::string> target = std::nullopt)
    {
        // The sender moves into the call and the receiver stays with the test, so the queue can
        // close once the call lets go of its half.
        auto [sender, receiver] = event_queue::make<GrpcEvent>();
        // Without an explicit target the call goes to the suite's server; a test overrides it to
        // reach a port where nothing listens.
        auto started = invoke({ .id = id, .schema_id = *s_schema_id, .target = target.value_or(s_server->target()),
                                  .tls = {}, .service = service, .method = method, .metadata = std::move(metadata),
                                  .messages = std::move(messages) },
            std::move(sender));
        if (!started)
            return std::unexpected(started.error());
        // A structured binding is not moved implicitly on return, so std::move is what moves the
        // receiver into the expected.
        return std::move(receiver);
    }

    // For calls that need nothing more after their start: it collects events until the queue
    // closes. A failed start is recorded with ADD_FAILURE, because the ASSERT macros cannot be
    // used in a function that returns a value, and the empty result then fails the caller's
    // comparison too.
    static std::vector<GrpcEvent> run(const std::string& id, const std::string& service, const std::string& method,
        std::vector<std::string> messages, model::KeyValues metadata = {})
    {
        auto events = start(id, service, method, std::move(messages), std::move(metadata));
        if (!events) {
            ADD_FAILURE() << events.error().message();
            return {};
        }
        return test::drain_until_closed(*events);
    }

    static test::GrpcServer* s_server;
    static std::string* s_schema_id;
};

test::GrpcServer* GrpcCallTest::s_server = nullptr;
std::string* GrpcCallTest::s_schema_id = nullptr;

// What GetFeature answers for latitude 1 and longitude 2: the coordinates appear in the name and
// again in the location.
const json FEATURE = { { "name", "feature 1,2" }, { "location", { { "latitude", 1 }, { "longitude", 2 } } } };

TEST_F(GrpcCallTest, EveryKindOfCallFollowsTheEventTable)
{
    // A unary call gives its one message and then the end event.
    EXPECT_EQ(run("unary", "routeguide.RouteGuide", "GetFeature", { R"({"latitude": 1, "longitude": 2})" }),
        (std::vector { message("unary", FEATURE), end("unary") }));

    // Only the first message of a unary call is sent, but every one is parsed.
    EXPECT_EQ(run("unary-extra", "routeguide.RouteGuide", "GetFeature",
                  { R"({"latitude": 1, "longitude": 2})", R"({"latitude": 9})" }),
        (std::vector { message("unary-extra", FEATURE), end("unary-extra") }));

    // An upper latitude of 3 makes the server stream three features, f0 to f2. They carry a name
    // only, since a message field that is not set is left out of the JSON.
    EXPECT_EQ(run("listed", "routeguide.RouteGuide", "ListFeatures", { R"({"hi": {"latitude": 3}})" }),
        (std::vector { message("listed", { { "name", "f0" } }), message("listed", { { "name", "f1" } }),
            message("listed", { { "name", "f2" } }), end("listed") }));

    // A server stream that ends at once, for an empty request.
    EXPECT_EQ(run("none", "routeguide.RouteGuide", "ListFeatures", {}), std::vector { end("none") });

    // Two messages go out with the start and a third through send, hence the point count of 3. The
    // empty object counts as a point, and the zero results are still written out.
    auto recorded = start("record", "routeguide.RouteGuide", "RecordRoute", { "{}", R"({"latitude": 4})" });
    ASSERT_TRUE(recorded.has_value());
    ASSERT_TRUE(send("record", R"({"latitude": 5})").has_value());
    live_grpc::end("record");
    // After its request stream has ended, the call refuses another message with the same text as a
    // call that never accepted any.
    EXPECT_EQ(send("record", "{}").error().message(), "this call is not client-streaming");
    EXPECT_EQ(test::drain_until_closed(*recorded),
        (std::vector { message("record",
                           { { "pointCount", 3 }, { "featureCount", 0 }, { "distance", 0 }, { "elapsedTime", 0 } }),
            end("record") }));

    // The exchange runs in lockstep: the answer to "a" is read before "b" is sent, which shows
    // that answers arrive while the request stream is still open.
    auto chat = start("chat", "routeguide.RouteGuide", "RouteChat", { R"({"message": "a"})" });
    ASSERT_TRUE(chat.has_value());
    EXPECT_EQ(test::expect_event(*chat), message("chat", { { "message", "a" } }));
    ASSERT_TRUE(send("chat", R"({"message": "b"})").has_value());
    EXPECT_EQ(test::expect_event(*chat), message("chat", { { "message", "b" } }));
    live_grpc::end("chat");
    EXPECT_EQ(test::drain_until_closed(*chat), std::vector { end("chat") });

    // A server that answers only once the request stream has ended.
    auto held = start("held", "quoll.probe.Probe", "Chat", {});
    ASSERT_TRUE(held.has_value());
    // The answers number the messages 1 and 2 in their received member, so a lost or reordered
    // message would show.
    ASSERT_TRUE(send("held", R"({"text": "x"})").has_value());
    ASSERT_TRUE(send("held", R"({"text": "y"})").has_value());
    live_grpc::end("held");
    EXPECT_EQ(test::drain_until_closed(*held),
        (std::vector { message("held", { { "text", "x" }, { "metadata", json::object() }, { "payload", "" }, { "received", 1 } }),
            message("held", { { "text", "y" }, { "metadata", json::object() }, { "payload", "" }, { "received", 2 } }),
            end("held") }));
}

TEST_F(GrpcCallTest, FailedCallsEndWithOneErrorAndNoEnd)
{
    // The request itself asks for the failure: its text and status 5 come back as the error's text
    // and code, with no message before them.
    EXPECT_EQ(run("status", "quoll.probe.Probe", "Echo", { R"({"text": "gone", "status": 5})" }),
        std::vector { error("status", "gone", 5) });

    // Messages delivered before a failure are kept: a count of 2 gives two messages, and the error
    // with code 9 follows as the third event.
    auto repeated = run("repeat", "quoll.probe.Probe", "Repeat", { R"({"text": "r", "count": 2, "status": 9})" });
    ASSERT_EQ(repeated.size(), 3u);
    EXPECT_EQ(repeated[0].kind, GrpcEventKind::Message);
    EXPECT_EQ(repeated[1].kind, GrpcEventKind::Message);
    EXPECT_EQ(repeated[2], error("repeat", "r", 9));

    // Shapes is in the schema, so the call starts, but it yields a single event. Only the count is
    // checked, not the text.
    EXPECT_EQ(run("unimplemented", "quoll.probe.Shapes", "Describe", {}).size(), 1u);

    auto large = run("large", "quoll.probe.Probe", "Echo", { R"({"payloadBytes": 5242880})" });
    ASSERT_EQ(large.size(), 1u);
    EXPECT_EQ(large[0].kind, GrpcEventKind::Error);
    EXPECT_EQ(large[0].status_code, 11);
    // The encoded message is slightly longer than its 5242880 payload bytes because of field tags
    // and lengths, so only the leading digits of the size are compared.
    EXPECT_TRUE(large[0].data->starts_with("Error, decoded message length too large: found 5242")) << *large[0].data;
    EXPECT_TRUE(large[0].data->ends_with(" bytes, the limit is: 4194304 bytes")) << *large[0].data;

    // A connection failure is not an error of the start: invoke succeeds and the failure arrives
    // as the call's only event, without a status code.
    auto unreachable = start("unreachable", "quoll.probe.Probe", "Echo", {}, {},
        "127.0.0.1:" + std::to_string(test::free_port()));
    ASSERT_TRUE(unreachable.has_value());
    EXPECT_EQ(test::drain_until_closed(*unreachable),
        std::vector { error("unreachable", "connection failed: transport error", std::nullopt) });
    EXPECT_EQ(send("unreachable", "{}").error().message(), "no such call") << "the call left the table";
}

TEST_F(GrpcCallTest, MetadataIsFilteredBeforeItIsSent)
{
    // Each entry tries one rule for keys or values; the false in the third place switches an entry
    // off. Entries that cannot be sent are dropped and do not fail the call.
    model::KeyValues metadata {
        { "X-Upper", "a" },
        { "dup", "1" },
        { "dup", "2" },
        { "trace-bin", "b" },
        { "content-type", "text/plain" },
        { "user-agent", "mine" },
        { "line", "a\nb" },
        { "off", "x", false },
        { "", "empty key" },
        { "bang!", "token but not gRPC" },
        { "utf", "caf\xc3\xa9" },
        { "tabbed", "a\tb" },
    };
    auto events = run("meta", "quoll.probe.Probe", "Echo", { R"({"text": "m"})" }, metadata);
    ASSERT_EQ(events.size(), 2u);
    // Echo returns the metadata it received, so this shows what really crossed the connection.
    auto echoed = json::parse(*events[0].data)["metadata"];
    EXPECT_EQ(echoed.value("x-upper", ""), "a");
    // Of two entries with the same key, the later value is the one that arrives.
    EXPECT_EQ(echoed.value("dup", ""), "2");
    for (const auto* absent : { "trace-bin", "line", "off", "bang!", "utf", "tabbed" })
        EXPECT_FALSE(echoed.contains(absent)) << absent;
    // These two keys may well be present with values set by the transport, so the test only rules
    // out the user's values.
    EXPECT_NE(echoed.value("user-agent", ""), "mine");
    EXPECT_NE(echoed.value("content-type", ""), "text/plain");
}

TEST_F(GrpcCallTest, StartingChecksTheMethodAndEveryMessageFirst)
{
    struct Case {
        std::string name;
        std::string schema_id;
        std::string service;
        std::string method;
        std::vector<std::string> messages;
        std::string error;
    };
    // The last case has a valid first message, which shows that later ones are parsed before the
    // call starts. Column 4 is the closing quote of the key in {"x": 1}.
    const Case cases[] = {
        { "unknown schema", "nope", "routeguide.RouteGuide", "GetFeature", {},
            "unknown schema id (reflect or load a .proto first)" },
        { "short service name", *s_schema_id, "RouteGuide", "GetFeature", {}, "service not found: RouteGuide" },
        { "unknown method", *s_schema_id, "routeguide.RouteGuide", "Nope", {}, "method not found: Nope" },
        { "second message invalid", *s_schema_id, "routeguide.RouteGuide", "GetFeature", { "{}", "{\"x\": 1}" },
            "invalid request JSON: unknown field `x`, expected `latitude` or `longitude` at line 1 column 4" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [sender, receiver] = event_queue::make<GrpcEvent>();
        auto started = invoke({ .id = "bad", .schema_id = c.schema_id, .target = s_server->target(), .tls = {},
                                  .service = c.service, .method = c.method, .metadata = {}, .messages = c.messages },
            std::move(sender));
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().message(), c.error);
        // The drain returns only when the queue has closed, so a refused start must release the
        // sender without having put an event in.
        EXPECT_TRUE(test::drain_until_closed(receiver).empty());
    }
}

TEST_F(GrpcCallTest, SendEndAndCancelActOnlyOnWhatTheyMayReach)
{
    // For an unknown id, send reports an error while end and cancel do nothing.
    EXPECT_EQ(send("never", "{}").error().message(), "no such call");
    live_grpc::end("never");
    cancel("never");

    // The test relies on the text "hold" leaving the call unanswered, so that it is still running
    // when it is cancelled.
    auto held = start("held-unary", "quoll.probe.Probe", "Echo", { R"({"text": "hold"})" });
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(send("held-unary", "{}").error().message(), "this call is not client-streaming");
    cancel("held-unary");
    // A cancelled call finishes with the ordinary end event, not with an error.
    EXPECT_EQ(test::drain_until_closed(*held), std::vector { end("held-unary") });

    auto collecting = start("collect", "quoll.probe.Probe", "Collect", {});
    ASSERT_TRUE(collecting.has_value());
    // A message that does not parse is refused without harming the call: the next send still
    // succeeds.
    EXPECT_EQ(send("collect", "{").error().message().rfind("invalid request JSON: ", 0), 0u);
    ASSERT_TRUE(send("collect", R"({"text": "a"})").has_value());
    cancel("collect");
    // Cancelling twice adds no second end event, as the drain below confirms.
    cancel("collect");
    EXPECT_EQ(test::drain_until_closed(*collecting), std::vector { end("collect") });
    EXPECT_EQ(send("collect", "{}").error().message(), "no such call");
}

TEST_F(GrpcCallTest, AReplacedCallKeepsRunningAndLeavesTheNewEntryAlone)
{
    // Both calls use one id. The second start takes over the entry, and from then on the first
    // call can be followed only through its own receiver.
    auto first = start("same", "quoll.probe.Probe", "Collect", { R"({"text": "first"})" });
    ASSERT_TRUE(first.has_value());
    auto second = start("same", "quoll.probe.Probe", "Collect", { R"({"text": "second"})" });
    ASSERT_TRUE(second.has_value());

    // Replacing the entry ended the first call's request stream.
    EXPECT_EQ(test::drain_until_closed(*first),
        (std::vector { message("same", { { "text", "first" }, { "metadata", json::object() }, { "payload", "" }, { "received", 1 } }),
            end("same") }));
    // The first call's end did not take the second call's entry with it.
    ASSERT_TRUE(send("same", R"({"text": "more"})").has_value());
    // Closing the second stream releases its answer, where the texts "second" and "more" are
    // joined and counted as 2.
    live_grpc::end("same");
    EXPECT_EQ(test::drain_until_closed(*second),
        (std::vector { message("same", { { "text", "second,more" }, { "metadata", json::object() }, { "payload", "" }, { "received", 2 } }),
            end("same") }));
}

TEST_F(GrpcCallTest, ACancelRacingTheCallsOwnEndLeavesOneLastEvent)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto events = start("race", "routeguide.RouteGuide", "GetFeature", { R"({"latitude": 1, "longitude": 2})" });
        ASSERT_TRUE(events.has_value());
        // Even rounds cancel at once and odd ones wait 1, 3, up to 19 milliseconds, so the cancel
        // falls before, during or after the server's answer.
        if (round % 2 == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(round));
        cancel("race");
        auto all = test::drain_until_closed(*events);
        ASSERT_FALSE(all.empty());
        size_t terminal = 0;
        // Counts the events that are not messages. A message may or may not come first, depending
        // on who wins, but exactly one closing event is allowed, and it looks the same either way.
        for (const auto& event : all)
            terminal += event.kind != GrpcEventKind::Message;
        EXPECT_EQ(terminal, 1u);
        EXPECT_EQ(all.back(), end("race"));
    }
}

}
}
