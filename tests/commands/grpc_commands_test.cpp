/*
 * Tests the gRPC commands against a server started inside the test. A schema is registered first,
 * by reflection or from proto files, and its id is what later calls refer to. Starting a call
 * gives an immediate answer, while messages and the final status arrive separately as "grpc:event"
 * payloads, which the second test collects and compares in order.
 */
#include "command_fixture.h"

#include "../live/grpc/grpc_peer.h"
#include "waiting_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace test = quoll::test;
using nlohmann::json;

namespace {

// Keeps the order of the answer, so comparing the result also checks the order in which services
// are listed.
json names_of(const json& schema)
{
    json names = json::array();
    for (const auto& service : schema["services"])
        names.push_back(service["name"]);
    return names;
}

TEST(GrpcCommands, SchemasComeFromReflectionOrProtoFilesAndCanBeDropped)
{
    test::CommandFixture app;
    test::GrpcServer server;
    auto answer = app.call("grpc_reflect", { { "target", server.target() }, { "tls", json::object() } });
    ASSERT_TRUE(answer.ok) << answer.json;
    // The records go out with their keys in declaration order.
    EXPECT_NE(answer.json.find(R"({"name":"routeguide.RouteGuide","methods":[{"name":"GetFeature",)"
                                R"("fullPath":"/routeguide.RouteGuide/GetFeature","clientStreaming":false,)"
                                R"("serverStreaming":false,"requestTemplate":"{\n  \"latitude\": 0,\n  \"longitude\": 0\n}"})"),
        std::string::npos)
        << answer.json;
    // The id is made when the schema is registered, so the text can be compared up to its opening
    // quote and no further.
    EXPECT_TRUE(answer.json.starts_with(R"({"schemaId":")"));
    auto reflected = json::parse(answer.json);
    EXPECT_EQ(names_of(reflected), json({ "routeguide.RouteGuide", "quoll.probe.Probe", "quoll.probe.Shapes" }));

    auto loaded = app.value("grpc_load_protos",
        { { "files", { "routeguide/route_guide.proto" } }, { "includes", { test::GRPC_PROTOS } } });
    EXPECT_EQ(names_of(loaded), json({ "routeguide.RouteGuide" }));
    // The same service was registered twice, by two routes, and each registration has to get its
    // own id.
    EXPECT_NE(loaded["schemaId"], reflected["schemaId"]);

    // Dropping an id that was never registered answers null like the others, so a caller need not
    // know whether it still exists.
    for (const auto& id : { reflected["schemaId"], loaded["schemaId"], json("never-registered") })
        EXPECT_EQ(app.value("grpc_drop_schema", { { "schemaId", id } }), json());

    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The compiler's own message after it is left open.
    EXPECT_EQ(app.error("grpc_load_protos", { { "files", { "/nowhere/x.proto" } }, { "includes", json::array() } })
                  .rfind("proto compile failed: ", 0),
        0u);
    EXPECT_EQ(app.error("grpc_reflect",
                  { { "target", "127.0.0.1:" + std::to_string(test::free_port()) }, { "tls", json::object() } }),
        "connection failed: transport error");
}

}

namespace {

// A call started through the table reaches the front end as "grpc:event"
// payloads in order, and the commands on a live call answer as the window
// expects.
TEST(GrpcCommands, CallsReachTheFrontEndAsGrpcEvents)
{
    test::CommandFixture app;
    test::WaitingEvents events;
    // Set before the first call starts, because that call's events are delivered through this
    // pointer.
    app.services().events = &events;
    // The server offers no reflection, so the schema has to come from the proto files.
    test::GrpcServer server(test::GrpcServer::Reflection::None);
    auto schema = app.value("grpc_load_protos",
        { { "files", { "routeguide/route_guide.proto" } }, { "includes", { test::GRPC_PROTOS } } });
    // Returns the whole answer, because one of the calls below is meant to be refused.
    auto invoke = [&](const std::string& id, const std::string& method, json messages) {
        return app.call("grpc_invoke",
            { { "id", id }, { "schemaId", schema["schemaId"] }, { "target", server.target() },
                { "tls", json::object() }, { "service", "routeguide.RouteGuide" }, { "method", method },
                { "metadata", json::array() }, { "messages", std::move(messages) } });
    };

    ASSERT_TRUE(invoke("call-1", "ListFeatures", { R"({"hi": {"latitude": 2}})" }).ok);
    // Waits for an "end" or "error" event, so the list is complete when it is compared. The
    // latitude of 2 brings two features, f0 and f1, before the end.
    EXPECT_EQ(events.until_last("grpc:event", "call-1", { "end", "error" }),
        (std::vector<std::string> { R"({"id":"call-1","kind":"message","data":"{\n  \"name\": \"f0\"\n}"})",
            R"({"id":"call-1","kind":"message","data":"{\n  \"name\": \"f1\"\n}"})",
            R"({"id":"call-1","kind":"end","statusCode":0})" }));

    // Starts with no messages; the one message is sent while the call is open.
    ASSERT_TRUE(invoke("call-2", "RecordRoute", json::array()).ok);
    EXPECT_EQ(app.value("grpc_send", { { "id", "call-2" }, { "message", "{}" } }), json());
    EXPECT_EQ(app.value("grpc_end", { { "id", "call-2" } }), json());
    // Once the sending side has ended, another message is refused, with a different text from the
    // "no such call" of an unknown id.
    EXPECT_EQ(app.error("grpc_send", { { "id", "call-2" }, { "message", "{}" } }),
        "this call is not client-streaming");
    auto recorded = events.until_last("grpc:event", "call-2", { "end", "error" });
    // One reply and the end are expected; the test stops on any other number, as the next line
    // reads the second entry.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1], R"({"id":"call-2","kind":"end","statusCode":0})");

    // An unknown method is refused in the answer itself. No call is registered under the id, so
    // sending fails, cancelling still answers null, and no event is emitted.
    auto refused = invoke("call-3", "Nope", json::array());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, R"("method not found: Nope")");
    EXPECT_EQ(app.error("grpc_send", { { "id", "call-3" }, { "message", "{}" } }), "no such call");
    EXPECT_EQ(app.value("grpc_cancel", { { "id", "call-3" } }), json());
    EXPECT_TRUE(events.payloads("grpc:event", "call-3").empty());
}

}
