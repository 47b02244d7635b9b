/*
 * Checks how one request file turns into a StoredRequest and back. Most tests run short YAML texts
 * through the codec and compare the compact JSON of the result with the text expected for a
 * minimal request, so that any extra or missing key shows. Others take a request with every field
 * filled through YAML and JSON, and one goes through a real file with read_yaml and write_yaml.
 * The last test feeds JSON values, objects as well as arrays by position, to the same type.
 */
#include "store/files/stored_request.h"

#include "codec/codec.h"
#include "store/scratch_folder.h"
#include "store/files/yaml_file.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
namespace model = quoll::model;
using quoll::store::GrpcConfig;
using quoll::store::McpConfig;
using quoll::store::StoredRequest;

namespace {

// Holds just the three keys that a file must have. It ends with a line feed so that cases can
// append further keys directly.
constexpr const char* MINIMAL = "id: r1\nname: Ping\nmethod: GET\n";

// The written form of a request that set only id, name and method.
constexpr const char* MINIMAL_JSON = R"({"id":"r1","name":"Ping","protocol":"http","method":"GET","url":"",)"
                                     R"("headers":[],"query":[],"body":{"kind":"none"},"variables":[],"auth":{"type":"inherit"},)"
                                     R"("tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false},)"
                                     R"("preScript":"","postScript":""})";

// The gRPC part carries TLS settings of its own, and this is their expected text when nothing is
// set.
constexpr const char* EMPTY_TLS_JSON = R"({"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false})";

std::expected<StoredRequest, codec::ReadError> read(const std::string& yaml)
{
    return codec::from_yaml<StoredRequest>(yaml);
}

// A request that fills every field, every embedded record included.
StoredRequest full_request()
{
    StoredRequest request;
    request.id = "6f1c2b1e-0000-4000-8000-000000000001";
    request.name = "Create user";
    request.protocol = "grpc";
    request.method = "POST";
    request.url = "https://{{host}}/users";
    request.headers = { { "Accept", "application/json", true }, { "X-Off", "1", false } };
    request.query = { { "page", "2", true } };
    // The quotes and the final line feed make the body sensitive to any escaping or trimming on
    // the way through YAML.
    request.body = model::RawBody { "{\"a\":1}\n", "application/json" };
    // The two variables differ in their second and third flags, so a mix-up of those flags would
    // break the round trip.
    request.variables = { { "token", "", true, true, false, "6f1c2b1e-0000-4000-8000-000000000002" }, { "n", "1+1", true, false, true, "" } };
    // False and the two zeros below are set values that a plain truth test would take for unset;
    // the round trip shows that they are kept.
    request.follow_redirects = false;
    request.max_redirects = 0;
    request.timeout_ms = 0;
    request.auth = model::BearerAuth { "", "6f1c2b1e-0000-4000-8000-000000000003", true };
    request.tls.ca_cert_path = "/ca.pem";
    request.tls.insecure_skip_verify = true;
    request.pre_script = "q.vars.set('a', 1);";
    request.post_script = "multi\nline\n";
    // The gRPC part's own TLS settings stay at their defaults while the request's are filled, so
    // reading one in place of the other would be noticed.
    request.grpc = GrpcConfig { "localhost:50051", "proto", { "a.proto", "b.proto" }, "pkg.Users", "Create", "{}", { { "k", "v", true } }, {} };
    request.mcp = McpConfig { "stdio", "node", { "server.js", "--flag" }, { { "DEBUG", "1", true } }, "echo", "{\"x\":1}" };
    // Needed because agent output is not written while it has its default value, and the key order
    // test expects to find it.
    request.agent_output.secret = true;
    request.agent_output.capture = { { model::CaptureSource::Header, "x-token", "token" } };
    return request;
}

}

TEST(StoredRequestFile, AMinimalFileReadsWithDefaultsAndWritesBackEveryKeptKey)
{
    quoll::test::TempFolder folder;
    auto path = folder.write("ping.request.yaml", MINIMAL);
    auto read_back = quoll::store::read_yaml<StoredRequest>(path);
    ASSERT_TRUE(read_back) << read_back.error().message();
    EXPECT_EQ(read_back->protocol, "http");
    EXPECT_TRUE(std::holds_alternative<model::NoBody>(read_back->body));
    EXPECT_TRUE(std::holds_alternative<model::InheritAuth>(read_back->auth));
    // These are optionals, so the test asks whether a value is present, not what it is: a stored
    // false or 0 would fail it too.
    EXPECT_FALSE(read_back->follow_redirects || read_back->max_redirects || read_back->timeout_ms);
    EXPECT_FALSE(read_back->grpc || read_back->mcp);
    EXPECT_EQ(codec::to_json_compact(*read_back), MINIMAL_JSON);

    ASSERT_TRUE(quoll::store::write_yaml(path, *read_back));
    auto again = quoll::store::read_yaml<StoredRequest>(path);
    ASSERT_TRUE(again) << again.error().message();
    // The second file spells out the defaults that the first left out, and both must read as the
    // same request.
    EXPECT_EQ(*again, *read_back);
}

TEST(StoredRequestFile, EveryFieldSurvivesYamlAndJson)
{
    StoredRequest request = full_request();
    auto from_yaml = read(codec::to_yaml(request));
    ASSERT_TRUE(from_yaml) << from_yaml.error().message() << "\n" << codec::to_yaml(request);
    EXPECT_EQ(*from_yaml, request);
    auto from_json = codec::from_json_text<StoredRequest>(codec::to_json_compact(request));
    ASSERT_TRUE(from_json) << from_json.error().message();
    EXPECT_EQ(*from_json, request);

    // Keys in declaration order, each optional part in its place.
    std::string json = codec::to_json_compact(request);
    const char* keys[] = { "\"id\"", "\"name\"", "\"protocol\"", "\"method\"", "\"url\"", "\"headers\"", "\"query\"", "\"body\"",
        "\"variables\"", "\"followRedirects\"", "\"maxRedirects\"", "\"timeoutMs\"", "\"auth\"", "\"tls\"", "\"preScript\"",
        "\"postScript\"", "\"grpc\"", "\"mcp\"", "\"agentOutput\"" };
    size_t last = 0;
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        // Each search starts just after the previous hit, so a key is looked for only behind the
        // one before it. The comma in front fits any key but the first of an object.
        size_t at = json.find(std::string(",") + key + ":", last);
        // Holds in the first round only, because last is at least 1 afterwards. The id follows the
        // opening brace, so it is found at 0 and the next search starts at 1.
        if (last == 0)
            at = json.find(std::string("{") + key + ":");
        ASSERT_NE(at, std::string::npos) << json;
        last = at + 1;
    }
}

TEST(StoredRequestFile, ReaderRulesPerKey)
{
    struct Case {
        const char* name;
        std::string yaml;
        const char* error_start;                                  // empty: must read
        std::function<void(const StoredRequest&)> check = nullptr; // on success
    };
    // The number cases sit on the edges. For maxRedirects, 4294967296 is one more than 32 bits can
    // hold. For timeoutMs, 18446744073709551615 is the largest 64-bit value and reads, and one
    // more fails. Null forms differ by key: the optional parts take an empty value and a tilde
    // alike as unset, but tls takes only the empty value and calls a tilde a type error.
    const Case cases[] = {
        { "no id", "name: a\nmethod: GET\n", "missing field `id`" },
        { "id but neither name nor method", "id: a\n", "missing field `name`" },
        { "no method", "id: a\nname: b\n", "missing field `method`" },
        { "url twice", std::string(MINIMAL) + "url: a\nurl: b\n", "duplicate field `url`" },
        { "unknown key ignored", std::string(MINIMAL) + "notes:\n  - anything: [1, 2]\n", "",
            [](const StoredRequest& r) { EXPECT_EQ(codec::to_json_compact(r), MINIMAL_JSON); } },
        { "numbers as text", "id: 12\nname: 3.5\nmethod: GET\n", "",
            [](const StoredRequest& r) { EXPECT_EQ(r.id + "|" + r.name, "12|3.5"); } },
        { "false and zero are settings", std::string(MINIMAL) + "followRedirects: false\nmaxRedirects: 0\ntimeoutMs: 0\n", "",
            [](const StoredRequest& r) {
                // An unset optional is not equal to false, so this checks presence and value at
                // once; the zeros below work the same way.
                EXPECT_EQ(r.follow_redirects, false);
                EXPECT_EQ(r.max_redirects, 0u);
                EXPECT_EQ(r.timeout_ms, 0u);
                EXPECT_NE(codec::to_json_compact(r).find(R"("followRedirects":false,"maxRedirects":0,"timeoutMs":0)"), std::string::npos);
            } },
        { "null forms are unset", std::string(MINIMAL) + "followRedirects: ~\nmaxRedirects: null\ntimeoutMs:\ngrpc: NULL\nmcp: Null\n", "",
            [](const StoredRequest& r) { EXPECT_EQ(codec::to_json_compact(r), MINIMAL_JSON); } },
        { "largest timeout", std::string(MINIMAL) + "timeoutMs: 18446744073709551615\n", "",
            [](const StoredRequest& r) { EXPECT_EQ(r.timeout_ms, 18446744073709551615u); } },
        { "negative redirects", std::string(MINIMAL) + "maxRedirects: -1\n", "invalid value: integer `-1`, expected u32" },
        { "redirects past 32 bits", std::string(MINIMAL) + "maxRedirects: 4294967296\n", "invalid value: integer `4294967296`, expected u32" },
        { "timeout past 64 bits", std::string(MINIMAL) + "timeoutMs: 18446744073709551616\n", "invalid type" },
        { "empty tls reads as defaults", std::string(MINIMAL) + "tls:\n", "",
            [](const StoredRequest& r) { EXPECT_EQ(r.tls, model::TlsConfig {}); } },
        { "tilde tls is a type error", std::string(MINIMAL) + "tls: ~\n", "invalid type: null, expected struct TlsConfig" },
        { "other protocols kept", std::string(MINIMAL) + "protocol: ws\n", "",
            [](const StoredRequest& r) { EXPECT_EQ(r.protocol, "ws"); } },
        { "default agent output left out", std::string(MINIMAL) + "agentOutput:\n  secret: false\n  capture: []\n", "",
            [](const StoredRequest& r) { EXPECT_EQ(codec::to_json_compact(r), MINIMAL_JSON); } },
        { "secret agent output written", std::string(MINIMAL) + "agentOutput:\n  secret: true\n", "",
            [](const StoredRequest& r) { EXPECT_TRUE(codec::to_json_compact(r).ends_with(R"("agentOutput":{"secret":true}})")); } },
        { "not a mapping", "- a\n", "invalid type: sequence, expected struct StoredRequest" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = read(c.yaml);
        // An empty error text selects the success path. Such a case must supply a check, since
        // calling an empty std::function throws.
        if (std::string_view(c.error_start).empty()) {
            ASSERT_TRUE(request) << request.error().message();
            c.check(*request);
            continue;
        }
        ASSERT_FALSE(request);
        EXPECT_TRUE(request.error().message().starts_with(c.error_start)) << request.error().message();
    }
}

TEST(StoredRequestFile, GrpcAndMcpPartsAreKeptWhole)
{
    // Ends with the closing brace of the gRPC object; the case that uses it adds one more to close
    // the request, which pins the part as the last key.
    const std::string grpc_empty_json = R"("grpc":{"target":"","source":"","protoFiles":[],"service":"","method":"","message":"","metadata":[],"tls":)"
        + std::string(EMPTY_TLS_JSON) + "}";
    struct Case {
        const char* name;
        std::string yaml;
        std::string written_part; // a fragment the compact JSON must contain ("": no part written)
    };
    // "grpc:" without a value means no part at all, while "grpc: {}" is a part made of defaults
    // and is written in full. The last case shows that the part is kept even when the protocol
    // does not use it.
    const Case cases[] = {
        { "empty grpc value is no part", std::string(MINIMAL) + "grpc:\n", "" },
        { "empty grpc mapping writes all eight keys", std::string(MINIMAL) + "grpc: {}\n", "," + grpc_empty_json + "}" },
        { "mcp with only a tool", std::string(MINIMAL) + "mcp:\n  tool: echo\n",
            R"(,"mcp":{"transport":"","command":"","args":[],"env":[],"tool":"echo","arguments":""}})" },
        { "unknown mcp key dropped", std::string(MINIMAL) + "mcp:\n  transport: carrier-pigeon\n  colour: blue\n",
            R"(,"mcp":{"transport":"carrier-pigeon","command":"","args":[],"env":[],"tool":"","arguments":""}})" },
        { "http request keeps a grpc part", std::string(MINIMAL) + "protocol: http\ngrpc:\n  source: something-else\n",
            R"("grpc":{"target":"","source":"something-else",)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = read(c.yaml);
        ASSERT_TRUE(request) << request.error().message();
        std::string json = codec::to_json_compact(*request);
        if (c.written_part.empty()) {
            // The whole text is compared, so an empty part written by mistake would be caught.
            EXPECT_EQ(json, MINIMAL_JSON);
            continue;
        }
        EXPECT_NE(json.find(c.written_part), std::string::npos) << json;
        // The unknown key was already dropped by the first read, so the second read can equal it
        // exactly.
        auto again = read(codec::to_yaml(*request));
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(*again, *request);
    }

    struct Failure {
        const char* name;
        std::string yaml;
        const char* error_start;
    };
    // The word yes reads as text and not as a boolean, as the expected message shows.
    const Failure failures[] = {
        { "grpc key twice", std::string(MINIMAL) + "grpc:\n  target: a\n  target: b\n", "duplicate field `target`" },
        { "grpc as text", std::string(MINIMAL) + "grpc: yes\n", "invalid type: string \"yes\", expected struct GrpcConfig" },
        { "mcp as a list", std::string(MINIMAL) + "mcp: [a]\n", "invalid type: sequence, expected struct McpConfig" },
        { "bad tls inside grpc", std::string(MINIMAL) + "grpc:\n  tls:\n    insecureSkipVerify: sometimes\n", "invalid type" },
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        auto request = read(c.yaml);
        ASSERT_FALSE(request);
        EXPECT_TRUE(request.error().message().starts_with(c.error_start)) << request.error().message();
    }
}

TEST(StoredRequestArgument, JsonObjectsAndArraysReadByTheSameRules)
{
    struct Case {
        const char* name;
        const char* json;
        const char* error; // empty: must read
        std::function<void(const StoredRequest&)> check = nullptr;
    };
    // Arrays fill fields in declaration order, and fields past the end take their defaults. Four
    // texts are enough because the fourth is the method, the last required field; two stop short
    // of it. One element too many is an error at each level: 20 for the 19 fields of a request, 9
    // for the eight of gRPC, 7 for the six of MCP.
    const Case cases[] = {
        { "four texts by position", R"(["i","n","ws","GET"])", "",
            [](const StoredRequest& r) {
                EXPECT_EQ(r.id + r.name + r.protocol + r.method, "inwsGET");
                EXPECT_TRUE(std::holds_alternative<model::InheritAuth>(r.auth));
            } },
        { "two texts by position", R"(["i","n"])", "invalid length 2, expected struct StoredRequest with 19 elements" },
        { "twenty elements", R"(["i","n","http","GET","","[]","[]",null,[],null,null,null,{"type":"none"},{},"","",null,null,{},1])",
            "invalid length 20, expected fewer elements in array" },
        { "object with null parts", R"({"id":"i","name":"n","method":"GET","grpc":null,"mcp":null,"timeoutMs":null})", "",
            [](const StoredRequest& r) { EXPECT_FALSE(r.grpc || r.mcp || r.timeout_ms); } },
        { "grpc part by position", R"({"id":"i","name":"n","method":"GET","grpc":["h:1","reflection"]})", "",
            [](const StoredRequest& r) {
                // ASSERT leaves only this lambda, but that is enough to keep the next line from
                // reading an empty optional.
                ASSERT_TRUE(r.grpc);
                // Only target and source were given, so the message is empty and the text ends
                // with a bar.
                EXPECT_EQ(r.grpc->target + "|" + r.grpc->source + "|" + r.grpc->message, "h:1|reflection|");
            } },
        { "grpc part too long", R"({"id":"i","name":"n","method":"GET","grpc":["","","[]","","","","[]",{},"x"]})",
            "invalid length 9, expected fewer elements in array" },
        { "mcp part too long", R"({"id":"i","name":"n","method":"GET","mcp":["","",[],[],"","","x"]})",
            "invalid length 7, expected fewer elements in array" },
        { "text where a url belongs", R"({"id":"i","name":"n","method":"GET","url":5})", "invalid type: integer `5`, expected a string" },
        { "a number", R"(5)", "invalid type: integer `5`, expected struct StoredRequest" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // JSON values keep their types, so the url 5 is refused here, while the YAML reader took
        // the id 12 as text.
        auto request = codec::from_json_value<StoredRequest>(nlohmann::json::parse(c.json));
        if (std::string_view(c.error).empty()) {
            ASSERT_TRUE(request) << request.error().message();
            c.check(*request);
            continue;
        }
        ASSERT_FALSE(request);
        // The full message is compared here, not just its start as in the YAML tests.
        EXPECT_EQ(request.error().message(), c.error);
    }
}
