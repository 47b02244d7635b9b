#include "model/mcp_transport.h"

#include "read_cases.h"

#include <gtest/gtest.h>

namespace quoll::model {
namespace {

using testing::ReadCase;
using testing::Source;

TEST(McpTransport, ReadsEitherShapeAndNamesWhatIsWrong)
{
    const ReadCase cases[] = {
        { "stdio with defaults", Source::JsonValue, R"({"transport":"stdio","command":"npx"})",
            R"({"transport":"stdio","command":"npx","args":[],"env":[]})" },
        { "nothing trimmed or dropped", Source::JsonValue,
            R"({"transport":"stdio","command":" npx ","env":[{"key":"","value":"x","enabled":false}]})",
            R"({"transport":"stdio","command":" npx ","args":[],"env":[{"key":"","value":"x","enabled":false}]})" },
        { "positional stdio", Source::JsonValue, R"(["stdio","npx",["-y"]])",
            R"({"transport":"stdio","command":"npx","args":["-y"],"env":[]})" },
        { "positional without members", Source::JsonValue, R"(["http"])", nullptr,
            "invalid length 0, expected struct variant McpTransport::Http with 3 elements" },
        { "no tag", Source::JsonValue, R"({"command":"npx"})", nullptr, "missing field `transport`" },
        { "unknown tag", Source::JsonValue, R"({"transport":"ftp"})", nullptr,
            "unknown variant `ftp`, expected `stdio` or `http`" },
        { "no url", Source::JsonValue, R"({"transport":"http"})", nullptr, "missing field `url`" },
        { "not an object", Source::JsonValue, R"("stdio")", nullptr,
            "invalid type: string \"stdio\", expected internally tagged enum McpTransport" },
        { "tag not a string", Source::JsonValue, R"({"transport":1})", nullptr,
            "invalid type: integer `1`, expected variant identifier" },
    };
    testing::expect_reads<McpTransport>(cases);
}

TEST(McpTransport, TrustContentIsTheCanonicalCommandLine)
{
    EXPECT_EQ(trust_content(HttpTransport { "https://mcp.test/", {}, {} }), std::nullopt);
    struct Case {
        const char* name;
        StdioTransport transport;
        const char* content;
    };
    const Case cases[] = {
        { "command trimmed of Unicode white space", { "\u00a0 npx\t", {}, {} }, R"({"args":[],"command":"npx","env":[]})" },
        { "empty command", { "", {}, {} }, R"({"args":[],"command":"","env":[]})" },
        { "arguments as they are", { "npx", { "", " a ", "\x01" }, {} },
            R"({"args":[""," a ","\u0001"],"command":"npx","env":[]})" },
        { "repeated keys kept in order, disabled and nameless left out",
            { "srv", {}, { { "K", "1", true }, { "", "x", true }, { "K", "2", true }, { "OFF", "3", false } } },
            R"({"args":[],"command":"srv","env":[["K","1"],["K","2"]]})" },
        { "non-ASCII and DEL written as they are", { "caf\u00e9\x7f", {}, {} },
            "{\"args\":[],\"command\":\"caf\u00e9\x7f\",\"env\":[]}" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trust_content(c.transport), c.content);
    }
}

}
}
