/*
 * Checks the small rules that importers share, with no file or keyring involved: adding a warning
 * once, numbering names already taken, turning values into text, and recognising loopback
 * addresses, request blocks and file names.
 */
#include "importers/import_helpers.h"

#include "importers/opencollection_recognition.h"

#include <gtest/gtest.h>

namespace quoll::importer {
namespace {

TEST(ImportHelpers, WarningsAreAddedOnceByExactText)
{
    // The comparison is exact: the last text differs only in its capital A and is kept as a second
    // warning.
    ImportReport report;
    for (int i = 0; i < 3; ++i)
        opencollection::warn_once(report, "auth type 'x' is not supported");
    opencollection::warn_once(report, "Auth type 'x' is not supported");
    EXPECT_EQ(report.warnings,
        (std::vector<std::string> { "auth type 'x' is not supported", "Auth type 'x' is not supported" }));
}

TEST(ImportHelpers, UniqueNamesNumberOnFromTwo)
{
    // unique also records the name it hands out. With "Users" and "Users (2)" taken it gives
    // "Users (3)", and the same request later gives "Users (4)". Letter case counts, so "users" is
    // still free.
    opencollection::UsedNames used { "Users", "Users (2)" };
    EXPECT_EQ(opencollection::unique("Users", used), "Users (3)");
    EXPECT_EQ(opencollection::unique("users", used), "users");
    EXPECT_EQ(opencollection::unique("Users", used), "Users (4)");
    EXPECT_TRUE(used.contains("Users (3)") && used.contains("users") && used.contains("Users (4)"));
}

TEST(ImportHelpers, ValuesBecomeText)
{
    struct Case {
        Document value;
        std::string expected;
    };
    const Case cases[] = {
        { Document(), "" },
        { Document(" spaced "), " spaced " },
        { Document(5), "5" },
        { Document(-2.5), "-2.5" },
        { Document(true), "true" },
        { Document::array({ 1, 2 }), "[1,2]" },
        { Document::parse(R"({"b":1,"a":[null]})"), R"({"a":[null],"b":1})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(opencollection::value_to_string(c.value), c.expected);
    }
}

TEST(ImportHelpers, OnlyTheThreeLoopbackNamesCount)
{
    struct Case {
        const char* uri;
        std::optional<LoopbackAddress> expected;
    };
    // A missing port comes from the scheme, 80 for http and 443 for https, and a missing path
    // becomes "/". The whole host must match, in any letter case, so a name that merely starts
    // with localhost is refused.
    const Case cases[] = {
        { "http://localhost:8089/callback", LoopbackAddress { 8089, "/callback" } },
        { "http://127.0.0.1", LoopbackAddress { 80, "/" } },
        { "https://[::1]/cb", LoopbackAddress { 443, "/cb" } },
        { "http://LOCALHOST:9000/callback", LoopbackAddress { 9000, "/callback" } },
        { "http://example-host:8089/callback", std::nullopt },
        { "http://127.0.0.2:8089/callback", std::nullopt },
        { "http://localhost.evil.test:8089/callback", std::nullopt },
        { "myapp://localhost/callback", std::nullopt },
        { "{{redirect}}", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(loopback_port(c.uri), c.expected);
    }
}

TEST(OpenCollectionRecognition, RequestKindsAndFileNames)
{
    struct Case {
        const char* json;
        std::optional<std::string_view> kind;
    };
    // A type under "info" counts first: "folder" means no request even beside an "http" block.
    // Without a type the blocks decide, and an "http" that holds text is passed over for
    // "websocket".
    const Case cases[] = {
        { R"({"info":{"type":"grpc"}})", "grpc" },
        { R"({"info":{"type":"GraphQL"},"graphql":{}})", "graphql" },
        { R"({"info":{"type":"folder"},"http":{}})", std::nullopt },
        { R"({"http":"https://x","websocket":{}})", "websocket" },
        { R"({"items":[]})", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(opencollection::request_block(Document::parse(c.json)), c.kind);
    }
    EXPECT_TRUE(opencollection::is_meta_name("Folder.YML"));
    EXPECT_FALSE(opencollection::is_meta_name("folder.json"));
    EXPECT_TRUE(opencollection::is_yaml("get-user.YAML"));
    EXPECT_FALSE(opencollection::is_yaml("yaml"));
    EXPECT_FALSE(opencollection::is_opencollection(Document::array(), "opencollection.yml"));
}

}
}
