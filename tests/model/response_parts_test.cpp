// The four smaller records of a response: every key always written (a test
// result's absent error as null), strict JSON values, lenient YAML texts, and
// the positional shape that must give every value.
#include "codec/codec.h"
#include "model/response_parts.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using namespace quoll::model;

// Whole-string comparison pins key order and spacing as well as values, so moving a field in a
// writer fails here. The empty header list must come out as [] and the empty body as "".
TEST(ResponseParts, WritersGiveEveryKeyInOrder)
{
    EXPECT_EQ(codec::to_json_compact(TestResult { "t", true, std::nullopt }), R"({"name":"t","passed":true,"error":null})");
    EXPECT_EQ(codec::to_json_compact(RedirectHop { "a", 301, "b" }), R"({"url":"a","status":301,"location":"b"})");
    EXPECT_EQ(codec::to_json_compact(SetCookieRecord { "u", "s=1; Path=/" }), R"({"url":"u","header":"s=1; Path=/"})");
    EXPECT_EQ(codec::to_json_compact(SentRequest { "GET", "u", {}, "" }), R"({"method":"GET","url":"u","headers":[],"body":""})");
}

// Runs one JSON input through both JSON readers: they must agree.
template <class T>
static void expect_json(const char* input, const std::optional<T>& expected, const char* error)
{
    // The text reader gets the raw characters and the value reader gets an already parsed tree.
    // The input must be well-formed JSON, because nlohmann's parse throws on anything else before
    // a reader's error can be checked.
    auto text = codec::from_json_text<T>(input);
    auto value = codec::from_json_value<T>(nlohmann::json::parse(input));
    // An expected record means success and error is ignored; std::nullopt means both readers must
    // fail. The ASSERT macros return from this helper alone, so a table-driven caller still goes
    // on to its next row.
    if (expected) {
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(*text, *expected);
        ASSERT_TRUE(value) << value.error().message();
        EXPECT_EQ(*value, *expected);
        return;
    }
    ASSERT_FALSE(text);
    // A prefix match lets a message carry more text after the expected part. An empty error
    // therefore accepts whatever message the failure gives.
    EXPECT_TRUE(text.error().message().starts_with(error)) << text.error().message();
    ASSERT_FALSE(value);
    EXPECT_TRUE(value.error().message().starts_with(error)) << value.error().message();
}

TEST(ResponseParts, TestResultJson)
{
    // An absent error and a null one both read as std::nullopt, and key order is free. With both
    // required keys missing, name is reported first. The array form is stricter: ["a",true] fails
    // although the object form may leave error out.
    const struct {
        const char* name;
        const char* input;
        std::optional<TestResult> expected;
        const char* error = "";
    } cases[] = {
        { "name and passed only", R"({"name":"a","passed":true})", TestResult { "a", true, std::nullopt } },
        { "error null", R"({"name":"a","passed":false,"error":null})", TestResult { "a", false, std::nullopt } },
        { "error text", R"({"error":"boom","passed":false,"name":"a"})", TestResult { "a", false, "boom" } },
        { "error a number", R"({"name":"a","passed":false,"error":1})", std::nullopt, "invalid type: integer `1`, expected a string" },
        { "no passed", R"({"name":"a"})", std::nullopt, "missing field `passed`" },
        { "neither key", R"({"error":"x"})", std::nullopt, "missing field `name`" },
        { "passed as text", R"({"name":"a","passed":"true"})", std::nullopt, "invalid type: string \"true\", expected a boolean" },
        { "array of three", R"(["a",true,null])", TestResult { "a", true, std::nullopt } },
        { "array of two", R"(["a",true])", std::nullopt, "invalid length 2, expected struct TestResult with 3 elements" },
        { "a text", R"("a")", std::nullopt, "invalid type: string \"a\", expected struct TestResult" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_json<TestResult>(c.input, c.expected, c.error);
    }
}

TEST(ResponseParts, SentRequestRedirectHopAndSetCookieJson)
{
    // An empty body is a valid value, yet the key itself must be present.
    expect_json<SentRequest>(R"({"method":"GET","url":"u","headers":[]})", std::nullopt, "missing field `body`");
    // A header that gives just its key is filled in with an empty value and enabled set to true.
    expect_json<SentRequest>(R"({"method":"GET","url":"u","headers":[{"key":"a"}],"body":""})",
        SentRequest { "GET", "u", { { "a", "", true } }, "" }, "");
    expect_json<SentRequest>(R"(["POST","u",[["host","h",true]],"x"])", SentRequest { "POST", "u", { { "host", "h", true } }, "x" }, "");
    // One element too many must fail in both readers. The expected message is left empty, so this
    // call checks the failure and not its wording.
    expect_json<SentRequest>(R"(["POST","u",[],"x",1])", std::nullopt, "");
    expect_json<SentRequest>(R"(["POST","u"])", std::nullopt, "invalid length 2, expected struct SentRequest with 4 elements");

    // The status must fit 16 unsigned bits, 0 to 65535, so 70000 and -1 are invalid values, while
    // a quoted "301" is already an invalid type.
    expect_json<RedirectHop>(R"({"url":"a","status":70000,"location":"b"})", std::nullopt, "invalid value: integer `70000`, expected u16");
    expect_json<RedirectHop>(R"({"url":"a","status":-1,"location":"b"})", std::nullopt, "invalid value: integer `-1`, expected u16");
    expect_json<RedirectHop>(R"({"url":"a","status":"301","location":"b"})", std::nullopt, "invalid type: string \"301\", expected u16");
    expect_json<RedirectHop>(R"(["a",307])", std::nullopt, "invalid length 2, expected struct RedirectHop with 3 elements");

    expect_json<SetCookieRecord>(R"({"url":"u","header":"h","extra":[{}]})", SetCookieRecord { "u", "h" }, "");
    expect_json<SetCookieRecord>(R"(["u"])", std::nullopt, "invalid length 1, expected struct SetCookieRecord with 2 elements");
    // Only the text reader is run here: parsing into a nlohmann tree keeps one entry per key, so
    // the repeat would be gone before the value reader saw it.
    auto twice = codec::from_json_text<SetCookieRecord>(R"({"url":"u","url":"v","header":"h"})");
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().message().starts_with("duplicate field `url`")) << twice.error().message();
}

TEST(ResponseParts, Yaml)
{
    // The target field decides how a plain scalar is read: 301 becomes text for url and a number
    // for status, and ~ stays a one-character text because location is not optional.
    auto hop = codec::from_yaml<RedirectHop>("url: 301\nstatus: 301\nlocation: ~\n");
    ASSERT_TRUE(hop) << hop.error().message();
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    EXPECT_EQ(*hop, (RedirectHop { "301", 301, "~" }));

    // Quotes make the scalar a string, which the number field refuses even though its digits would
    // fit.
    auto quoted = codec::from_yaml<RedirectHop>("url: a\nstatus: '301'\nlocation: b\n");
    ASSERT_FALSE(quoted);
    EXPECT_TRUE(quoted.error().message().starts_with("invalid type: string \"301\", expected u16")) << quoted.error().message();

    // The same ~ that is text for a required string means absent for the optional error. FALSE in
    // capitals counts as a boolean, whereas yes, tried next, does not.
    auto tilde_error = codec::from_yaml<TestResult>("name: t\npassed: FALSE\nerror: ~\n");
    ASSERT_TRUE(tilde_error) << tilde_error.error().message();
    EXPECT_EQ(*tilde_error, (TestResult { "t", false, std::nullopt }));

    auto yes = codec::from_yaml<TestResult>("name: t\npassed: yes\n");
    ASSERT_FALSE(yes);
    EXPECT_TRUE(yes.error().message().starts_with("invalid type: string \"yes\", expected a boolean")) << yes.error().message();

    auto cookie = codec::from_yaml<SetCookieRecord>("url: u\nheader: ~\n");
    ASSERT_TRUE(cookie) << cookie.error().message();
    EXPECT_EQ(cookie->header, "~");

    // A list item with no content is a record without keys.
    auto empty = codec::from_yaml<std::vector<SentRequest>>("-\n");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().message().starts_with("missing field `method`")) << empty.error().message();

    // The body's line breaks, including the final one, and the empty header value must survive
    // being written as YAML and read back.
    SentRequest sent { "GET", "https://h/", { { "host", "h", true }, { "x", "", true } }, "line one\nline two\n" };
    auto back = codec::from_yaml<SentRequest>(codec::to_yaml(sent));
    ASSERT_TRUE(back) << back.error().message() << "\n" << codec::to_yaml(sent);
    EXPECT_EQ(*back, sent);
}
