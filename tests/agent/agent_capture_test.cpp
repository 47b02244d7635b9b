/*
 * Follows a value captured from a response: extract finds it in a header or by a JSON pointer in
 * the body, result_scrubber hides it in later text, and store saves it for a secret variable that
 * already exists. The environment file then holds a reference, and the value itself is read back
 * through quoll::secrets. The shape functions are checked as well; they show the structure of a
 * body with type names in place of its values, and hide most headers.
 */
#include "agent/agent_capture.h"

#include "data_folder.h"
#include "support/temp_folder.h"
#include "vars/process_secrets.h"
#include "vars/secrets.h"
#include "store/scan/open_workspace.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quoll::agent_capture::extract;
using quoll::agent_capture::shape_only_body;
using quoll::agent_capture::shape_only_header;
using quoll::model::Capture;
using quoll::model::CaptureSource;
using quoll::model::HttpResponseData;
using quoll::test::DataFolder;
using quoll::test::TempFolder;

TEST(Capture, ExtractsTheTrimmedPathFromHeadersOrTheJsonBody)
{
    HttpResponseData response;
    response.headers = { { "X-Other", "1", true }, { "X-Request-Token", "first", true },
        { "x-request-token", "second", true }, { "X-Empty", "", true } };
    // The token holds a quote behind a JSON escape, which extract must decode. One key contains a
    // slash and another is "~"; a pointer writes these as ~1 and ~0.
    response.body = R"({"items":[{"id":7,"tags":["a"]},{"id":42.5,"ok":true,"b":null,"a":"x"}],)"
                    R"("empty":"","nothing":null,"token":"t\"1","a/b":{"~":"slash"}})";
    struct Case {
        const char* name;
        CaptureSource from;
        const char* path;
        std::optional<std::string> value;
    };
    // For "/items/1/id" the pointer takes the second element of items and gives its number as the
    // text "42.5". Null, an empty text and a path that leads nowhere all give no value.
    const std::vector<Case> cases = {
        { "a header by its name in any case, trimmed", CaptureSource::Header, "  x-REQUEST-token \t", "first" },
        { "no such header", CaptureSource::Header, "X-Missing", std::nullopt },
        { "an empty header value", CaptureSource::Header, "x-empty", std::nullopt },
        { "a string without its quotes", CaptureSource::Body, " /token ", "t\"1" },
        { "a number inside an array of objects", CaptureSource::Body, "/items/1/id", "42.5" },
        { "an object as compact JSON, keys in byte order", CaptureSource::Body, "/items/1",
            R"({"a":"x","b":null,"id":42.5,"ok":true})" },
        { "an array", CaptureSource::Body, "/items/0/tags", R"(["a"])" },
        { "escaped pointer tokens", CaptureSource::Body, "/a~1b/~0", "slash" },
        { "a pointer that leads nowhere", CaptureSource::Body, "/items/5/id", std::nullopt },
        { "an index with a leading zero", CaptureSource::Body, "/items/01", std::nullopt },
        { "a pointer without its leading slash", CaptureSource::Body, "token", std::nullopt },
        { "null", CaptureSource::Body, "/nothing", std::nullopt },
        { "an empty string", CaptureSource::Body, "/empty", std::nullopt },
        { "a boolean", CaptureSource::Body, "/items/1/ok", "true" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract(response, Capture { c.from, c.path, "v" }), c.value);
    }

    struct BodyCase {
        const char* name;
        std::string body;
        const char* path;
        std::optional<std::string> value;
    };
    // The deep case nests 100,000 arrays, enough to exhaust the stack of a reader that recurses
    // without a limit; the expected result is no value.
    const std::vector<BodyCase> bodies = {
        { "the empty pointer is the whole document", R"({"b":1,"a":[true]})", "", R"({"a":[true],"b":1})" },
        { "a body that is not JSON", "token=abc", "/token", std::nullopt },
        { "a body nested deeper than any reader goes", std::string(100'000, '[') + std::string(100'000, ']'), "",
            std::nullopt },
        { "a JSON string body", R"("abc")", "", "abc" },
    };
    for (const auto& c : bodies) {
        SCOPED_TRACE(c.name);
        HttpResponseData only_body;
        only_body.body = c.body;
        EXPECT_EQ(extract(only_body, Capture { CaptureSource::Body, c.path, "v" }), c.value);
    }
}

TEST(Capture, ShapesHideValuesButKeepStructure)
{
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> content_type;
        // Passed apart from the body, it shows up only in the placeholder for content that is not
        // JSON, so the object case can give 0 and still get its full shape.
        uint64_t size;
        std::string shown;
    };
    std::string numbers = "[";
    // Builds a list of 0 to 24, with a comma before each number but the first. Of these 25
    // elements 20 are shown, leaving 25 - 20 = 5 for "<5 more>".
    for (int i = 0; i < 25; ++i)
        numbers += (i ? "," : "") + std::to_string(i);
    numbers += "]";
    std::string twenty_number_lines;
    for (int i = 0; i < 20; ++i)
        twenty_number_lines += "  \"<number>\",\n";
    std::string nested = R"({"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":1}}}}}}}}})";
    const std::vector<Case> cases = {
        { "an object: same keys in byte order, type names", R"({"z":"s","a":1.5,"m":[true,null]})", std::nullopt, 0,
            "{\n  \"a\": \"<number>\",\n  \"m\": [\n    \"<boolean>\",\n    null\n  ],\n  \"z\": \"<string>\"\n}" },
        { "25 numbers: 20 shown and the rest counted", numbers, "application/json", 0,
            "[\n" + twenty_number_lines + "  \"<5 more>\"\n]" },
        { "a JSON string", R"("secret")", std::nullopt, 8, "\"<string>\"" },
        { "an empty body", "", "text/plain", 0, "" },
        { "five bytes that are not JSON", "hello", "text/plain", 5, "<5 bytes of text/plain>" },
        { "without a content type", "hello", std::nullopt, 5, "<5 bytes of text>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape_only_body(c.body, c.content_type, c.size), c.shown);
    }

    // Nine objects deep: the value at depth 8 is "<…>".
    auto deep = quoll::agent_capture::shape(nlohmann::json::parse(nested), 0);
    // The root is at depth 0, so the value of the eighth "a" is at depth 8, where the marker
    // replaces the ninth object.
    EXPECT_EQ(deep.dump(), R"({"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":"<…>"}}}}}}}})");
    // Starting at depth 7 puts the members at depth 8, where even the plain number 2 becomes the
    // marker: depth is weighed before type.
    auto at_seven = quoll::agent_capture::shape(nlohmann::json::parse(R"({"o":{"x":1},"l":[1],"n":2})"), 7);
    EXPECT_EQ(at_seven.dump(), R"({"l":"<…>","n":"<…>","o":"<…>"})");

    for (const char* name : { "Content-Type", "content-length", "CONTENT-TYPE" })
        EXPECT_EQ(shape_only_header(name, "value 1"), "value 1") << name;
    // Besides Set-Cookie these are near misses: the whole name has to match, so a longer name, a
    // shortened one and the empty one are hidden.
    for (const char* name : { "Set-Cookie", "X-Content-Type", "content-typ", "" })
        EXPECT_EQ(shape_only_header(name, "value 1"), "<hidden>") << name;
}

TEST(Capture, CapturedValuesAreScrubbedLikeCredentials)
{
    HttpResponseData response;
    // The same token appears twice, once with its slash escaped as JSON allows, so a search for
    // the plain spelling alone would miss one.
    response.body = R"({"token":"tok/en-123456","echo":"Bearer cred-abcdef","escaped":"tok\/en-123456"})";
    auto captured = extract(response, Capture { CaptureSource::Body, "/token", "t" });
    ASSERT_EQ(captured, "tok/en-123456");
    auto scrubber = quoll::agent_capture::result_scrubber({ "cred-abcdef" }, { captured, std::nullopt });
    EXPECT_EQ(scrubber.apply_deep(response.body), R"({"token":"***","echo":"Bearer ***","escaped":"***"})");
    // In a URL the slash is written %2F, and this spelling has to be hidden too.
    EXPECT_EQ(scrubber.apply("https://h/cb?code=tok%2Fen-123456"), "https://h/cb?code=***");
}

namespace {

// A workspace on disk with one environment, Dev, whose three variables differ in whether store
// accepts them. Only token is a secret without a script; it starts empty and disabled. It has to
// stay first in the list, since the test below reads it back as variable 0.
class CaptureWorkspace {
public:
    CaptureWorkspace()
    {
        m_folder.write("quoll.workspace.yaml", "name: Capture\n");
        m_folder.write(".env/dev.env.yaml", "id: env-dev\n"
                                            "name: Dev\n"
                                            "variables:\n"
                                            "  - { key: token, value: '', secret: true, enabled: false }\n"
                                            "  - { key: plain, value: p }\n"
                                            "  - { key: scripted, value: '1 + 1', secret: true, script: true }\n");
    }

    const fs::path& root() const { return m_folder.path(); }
    fs::path environment_file() const { return root() / ".env/dev.env.yaml"; }

private:
    TempFolder m_folder { "quoll-capture" };
};

}

TEST(Capture, StoresOnlyIntoAnExistingSecretVariable)
{
    DataFolder data;
    ASSERT_TRUE(quoll::test::process_secrets_ready());
    CaptureWorkspace workspace;
    // Kept to prove that a refused store leaves the file as it was, which also lets the cases
    // share one workspace.
    const std::string before = quoll::test::read_file_text(workspace.environment_file());
    struct Case {
        const char* name;
        std::optional<std::string> environment;
        const char* into;
        std::string error;
    };
    // Names match by exact case: "dev" does not find Dev, and "Token" does not find token. Being
    // secret is not enough either, as the scripted variable is refused.
    const std::vector<Case> cases = {
        { "no environment", std::nullopt, "token", "no environment is selected, so there's nowhere to save it" },
        { "an unknown environment", "Prod", "token", "environment Prod not found" },
        { "an environment name differing in case", "dev", "token", "environment dev not found" },
        { "an unknown variable", "Dev", "Token", "{{Token}} isn't a variable in the Dev environment" },
        { "a plain variable", "Dev", "plain",
            "{{plain}} isn't a secret variable in Dev; mark it secret so the value goes to the vault" },
        { "a secret script variable", "Dev", "scripted",
            "{{scripted}} isn't a secret variable in Dev; mark it secret so the value goes to the vault" },
    };
    Capture capture { CaptureSource::Body, "/token", "" };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.into = c.into;
        auto stored = quoll::agent_capture::store(workspace.root(), c.environment, capture, "captured-value-1");
        ASSERT_FALSE(stored.has_value());
        EXPECT_EQ(stored.error().message(), c.error);
        EXPECT_EQ(quoll::test::read_file_text(workspace.environment_file()), before);
    }

    capture.into = "token";
    auto stored = quoll::agent_capture::store(workspace.root(), "Dev", capture, "captured-value-1");
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    std::string file = quoll::test::read_file_text(workspace.environment_file());
    EXPECT_EQ(file.find("captured-value-1"), std::string::npos) << file;
    auto reopened = quoll::store::open_workspace(workspace.root());
    ASSERT_TRUE(reopened.has_value());
    const auto& token = reopened->environments.at(0).variables.at(0);
    // The variable began disabled, so storing has to switch it on.
    EXPECT_TRUE(token.enabled);
    EXPECT_TRUE(token.secret);
    ASSERT_FALSE(token.reference.empty());
    auto value = quoll::secrets::get(token.reference);
    // The result has two layers: the outer one tells whether the lookup worked, the inner one
    // whether a value is stored under the reference.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, std::optional<std::string>("captured-value-1"));
}
