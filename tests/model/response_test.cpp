// The response record: golden compact JSON (null versus omitted differs by
// key), every reader's shapes and failures, and round trips through each form.
#include "codec/codec.h"
#include "model/response.h"

#include <functional>
#include <gtest/gtest.h>

namespace codec = quoll::codec;
using namespace quoll::model;

// Fills every optional and puts at least one item in every list, so that no key is left out of the
// golden text. Tests change their own copy to get other states.
static HttpResponseData full_response()
{
    HttpResponseData r;
    r.status = 200;
    r.status_text = "OK";
    r.headers = { { "content-type", "application/octet-stream", true }, { "set-cookie", "a=1", true } };
    r.body = "";
    r.body_base64 = "AAE=";
    r.content_type = "application/octet-stream";
    r.size_bytes = 2;
    r.timing_ms = 12;
    r.final_url = "https://example.test/b";
    r.redirects = { { "https://example.test/a", 302, "https://example.test/b" } };
    r.http_version = "HTTP/1.1";
    r.logs = { "pre", "post" };
    // One passing test without an error and one failing test with a text cover both written forms
    // of the error key.
    r.tests = { { "ok", true, std::nullopt }, { "bad", false, "boom" } };
    // The names are given as b, then a, but the map sorts them, so the golden text has a first.
    r.env_changes = { { "b", "2" }, { "a", "1" } };
    r.script_error = "oops";
    r.sent_request = SentRequest { "GET", "https://example.test/a", { { "host", "example.test", true } }, "" };
    // The first four figures add up to the fifth: 1.5 + 2.0 + 3.25 + 4.0 = 10.75. Whole values
    // such as 2.0 keep their decimal point when written, while the connection count is a plain
    // integer.
    r.timings = Timings { 1.5, 2.0, 3.25, 4.0, 10.75, 1 };
    r.set_cookies = { { "https://example.test/a", "a=1" } };
    return r;
}

// Adjacent literals join into one string without spaces or line breaks. The cases further down cut
// exact snippets out of this text, so a change to a value here must be repeated in full_response()
// and in the matching snippet.
static const std::string FULL_GOLDEN = R"({"status":200,"statusText":"OK",)"
    R"("headers":[{"key":"content-type","value":"application/octet-stream","enabled":true},{"key":"set-cookie","value":"a=1","enabled":true}],)"
    R"("body":"","bodyBase64":"AAE=","contentType":"application/octet-stream","sizeBytes":2,"timingMs":12,)"
    R"("finalUrl":"https://example.test/b",)"
    R"("redirects":[{"url":"https://example.test/a","status":302,"location":"https://example.test/b"}],)"
    R"("httpVersion":"HTTP/1.1","logs":["pre","post"],)"
    R"("tests":[{"name":"ok","passed":true,"error":null},{"name":"bad","passed":false,"error":"boom"}],)"
    R"("envChanges":{"a":"1","b":"2"},"scriptError":"oops",)"
    R"("sentRequest":{"method":"GET","url":"https://example.test/a","headers":[{"key":"host","value":"example.test","enabled":true}],"body":""},)"
    R"("timings":{"dnsMs":1.5,"connectMs":2.0,"waitingMs":3.25,"downloadMs":4.0,"totalMs":10.75,"connections":1},)"
    R"("setCookies":[{"url":"https://example.test/a","header":"a=1"}]})";

TEST(ResponseWriter, GoldenCompactJsonWithEveryOptionalKey)
{
    EXPECT_EQ(codec::to_json_compact(full_response()), FULL_GOLDEN);
}

// Each case empties one field of the full record and makes the same change to the golden text, so
// the remaining keys are checked to stay as they were.
TEST(ResponseWriter, GoldenCompactJsonWithEachOptionalKeyAbsent)
{
    struct Case {
        const char* name;
        std::function<void(HttpResponseData&)> clear;
        const char* written;  // the key's text in the full golden
        const char* replaced; // what stands there when the value is absent
    };
    // The first three keys turn into null, the other four vanish. A vanishing key must take one
    // comma with it: the snippets for redirects, sentRequest and timings include the comma after
    // them, but setCookies is the last key and includes the one before it.
    const Case cases[] = {
        { "bodyBase64 is null", [](auto& r) { r.body_base64.reset(); }, R"("bodyBase64":"AAE=")", R"("bodyBase64":null)" },
        { "contentType is null", [](auto& r) { r.content_type.reset(); }, R"("contentType":"application/octet-stream")", R"("contentType":null)" },
        { "scriptError is null", [](auto& r) { r.script_error.reset(); }, R"("scriptError":"oops")", R"("scriptError":null)" },
        { "redirects omitted", [](auto& r) { r.redirects.clear(); },
            R"("redirects":[{"url":"https://example.test/a","status":302,"location":"https://example.test/b"}],)", "" },
        { "sentRequest omitted", [](auto& r) { r.sent_request.reset(); },
            R"("sentRequest":{"method":"GET","url":"https://example.test/a","headers":[{"key":"host","value":"example.test","enabled":true}],"body":""},)", "" },
        { "timings omitted", [](auto& r) { r.timings.reset(); },
            R"("timings":{"dnsMs":1.5,"connectMs":2.0,"waitingMs":3.25,"downloadMs":4.0,"totalMs":10.75,"connections":1},)", "" },
        { "setCookies omitted", [](auto& r) { r.set_cookies.clear(); },
            R"(,"setCookies":[{"url":"https://example.test/a","header":"a=1"}])", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case keeps earlier clears from adding up.
        auto response = full_response();
        c.clear(response);
        std::string expected = FULL_GOLDEN;
        auto at = expected.find(c.written);
        // A snippet that no longer matches the golden text stops the test here; otherwise replace
        // would be called with npos as its position and throw.
        ASSERT_NE(at, std::string::npos);
        // The string_view supplies the snippet's length, since written is a bare character
        // pointer.
        expected.replace(at, std::string_view(c.written).size(), c.replaced);
        EXPECT_EQ(codec::to_json_compact(response), expected);

        // Reading the edited text must give the cleared record again: null and a missing key both
        // come back as an empty optional, and a missing list comes back as an empty one.
        auto back = codec::from_json_text<HttpResponseData>(expected);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, response);
    }
}

// Of the record's 18 keys, redirects, sentRequest, timings and setCookies are omitted when empty,
// which leaves 14. The variable is declared without an initialiser, so the zeros must come from
// the type itself.
TEST(ResponseWriter, MinimalRecordWritesFourteenKeys)
{
    HttpResponseData r;
    EXPECT_EQ(codec::to_json_compact(r),
        R"({"status":0,"statusText":"","headers":[],"body":"","bodyBase64":null,"contentType":null,"sizeBytes":0,)"
        R"("timingMs":0,"finalUrl":"","httpVersion":"","logs":[],"tests":[],"envChanges":{},"scriptError":null})");
}

TEST(ResponseReaders, FullRecordRoundTripsThroughEveryForm)
{
    const auto original = full_response();
    auto from_text = codec::from_json_text<HttpResponseData>(codec::to_json_compact(original));
    ASSERT_TRUE(from_text) << from_text.error().message();
    EXPECT_EQ(*from_text, original);

    // This path goes through a JSON tree on both sides and never through text, so it exercises the
    // value writer together with the value reader.
    auto from_value = codec::from_json_value<HttpResponseData>(codec::to_json_value(original));
    ASSERT_TRUE(from_value) << from_value.error().message();
    EXPECT_EQ(*from_value, original);

    // The YAML is kept in a variable so that a failed read can print the text that caused it.
    auto yaml = codec::to_yaml(original);
    auto from_yaml = codec::from_yaml<HttpResponseData>(yaml);
    ASSERT_TRUE(from_yaml) << from_yaml.error().message() << "\n" << yaml;
    EXPECT_EQ(*from_yaml, original);

    // Written YAML keeps the null-versus-omitted rule of JSON.
    HttpResponseData bare;
    auto bare_yaml = codec::to_yaml(bare);
    EXPECT_NE(bare_yaml.find("bodyBase64: null\n"), std::string::npos) << bare_yaml;
    EXPECT_EQ(bare_yaml.find("redirects"), std::string::npos) << bare_yaml;
    // The search is case-sensitive, so the timingMs key, which is still written, does not match
    // "timings".
    EXPECT_EQ(bare_yaml.find("timings"), std::string::npos) << bare_yaml;
}

// Holds the eleven keys a reader insists on. Status must stay first and keep three digits:
// {"status":204 is 13 characters long, and the cases swap the status by joining a new start to
// substr(13), which begins at the comma.
static const std::string REQUIRED_ONLY = R"({"status":204,"statusText":"No Content","headers":[],"body":"",)"
                                         R"("sizeBytes":0,"timingMs":3,"finalUrl":"u","httpVersion":"HTTP/2.0",)"
                                         R"("logs":[],"tests":[],"envChanges":{}})";

// Adds a member just before the closing brace: {"a":1} with "b":2 gives {"a":1,"b":2}. The object
// must end in its brace and already have a member, or the added comma would make the JSON invalid.
static std::string with(std::string object, const std::string& extra)
{
    object.insert(object.size() - 1, "," + extra);
    return object;
}

struct JsonCase {
    const char* name;
    std::string input;
    const char* error; // empty: must read
};

TEST(ResponseReaders, JsonTextAndValueShapes)
{
    // List keys may be absent but not null, while the other optional keys may be either. Of
    // several missing keys the first in record order is named, and a bad value is reported before
    // keys missing after it. Arrays follow the same order and include redirects, which an object
    // may omit. The last three elements may be left off, so 15 is enough, but 14 lacks the place
    // of scriptError.
    const JsonCase cases[] = {
        { "only required keys", REQUIRED_ONLY, "" },
        { "optional keys null", with(REQUIRED_ONLY, R"("bodyBase64":null,"contentType":null,"scriptError":null,"sentRequest":null,"timings":null)"), "" },
        { "unknown nested key skipped", with(REQUIRED_ONLY, R"("extra":{"a":[1,{"b":null}]})"), "" },
        { "status 0", R"({"status":0)" + REQUIRED_ONLY.substr(13), "" },
        { "only status", R"({"status":200})", "missing field `statusText`" },
        { "headers and logs missing", R"({"status":200,"statusText":"OK","body":"","sizeBytes":0,"timingMs":0,"finalUrl":"","httpVersion":"","tests":[],"envChanges":{}})",
            "missing field `headers`" },
        { "redirects null", with(REQUIRED_ONLY, R"("redirects":null)"), "invalid type: null, expected a sequence" },
        { "setCookies null", with(REQUIRED_ONLY, R"("setCookies":null)"), "invalid type: null, expected a sequence" },
        { "status too large", R"({"status":70000)" + REQUIRED_ONLY.substr(13), "invalid value: integer `70000`, expected u16" },
        { "negative sizeBytes", R"({"status":1,"statusText":"","headers":[],"body":"","sizeBytes":-1})", "invalid value: integer `-1`, expected u64" },
        { "fractional sizeBytes", R"({"status":1,"statusText":"","headers":[],"body":"","sizeBytes":1.5})", "invalid type: floating point `1.5`, expected u64" },
        { "text where a list is expected", with(REQUIRED_ONLY, R"("redirects":"none")"), "invalid type: string \"none\", expected a sequence" },
        { "timings missing a key", with(REQUIRED_ONLY, R"("timings":{"dnsMs":1,"connectMs":1,"waitingMs":1,"downloadMs":1,"totalMs":1})"),
            "missing field `connections`" },
        { "a number", "5", "invalid type: integer `5`, expected struct HttpResponseData" },
        { "fifteen elements", R"([200,"OK",[],"",null,null,0,0,"u",[],"HTTP/1.1",[],[],{},null])", "" },
        { "eighteen elements", R"([200,"OK",[],"",null,null,0,0,"u",[],"HTTP/1.1",[],[],{},null,null,null,[]])", "" },
        { "fourteen elements", R"([200,"OK",[],"",null,null,0,0,"u",[],"HTTP/1.1",[],[],{}])",
            "invalid length 14, expected struct HttpResponseData with 18 elements" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = codec::from_json_text<HttpResponseData>(c.input);
        auto value = codec::from_json_value<HttpResponseData>(nlohmann::json::parse(c.input));
        // The rows that read share these checks, so a new one must leave the optional fields and
        // both lists empty or be tested elsewhere.
        if (std::string_view(c.error).empty()) {
            ASSERT_TRUE(text) << text.error().message();
            ASSERT_TRUE(value) << value.error().message();
            // The two readers take separate paths to the record, and equality here keeps them from
            // drifting apart.
            EXPECT_EQ(*text, *value);
            EXPECT_FALSE(text->body_base64);
            EXPECT_FALSE(text->sent_request);
            EXPECT_FALSE(text->timings);
            EXPECT_TRUE(text->redirects.empty());
            EXPECT_TRUE(text->set_cookies.empty());
            continue;
        }
        ASSERT_FALSE(text);
        EXPECT_TRUE(text.error().message().starts_with(c.error)) << text.error().message();
        ASSERT_FALSE(value);
        // The value reader's message must match in full, whereas the text reader's message above
        // may have more after the expected part.
        EXPECT_EQ(value.error().message(), c.error);
    }
}

TEST(ResponseReaders, DuplicateKeysAndOverlongArrays)
{
    // REQUIRED_ONLY already has a body, so the added one is a repeat. A parsed tree would have
    // merged the two, which is why just the text reader is tried.
    auto twice = codec::from_json_text<HttpResponseData>(with(REQUIRED_ONLY, R"("body":"again")"));
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().message().starts_with("duplicate field `body`")) << twice.error().message();

    // Has one element more than the record's 18. The readers fail with different messages: the
    // text reader complains about what follows the last element it wanted, while the value reader
    // reports the full count of 19.
    const char* nineteen = R"([200,"OK",[],"",null,null,0,0,"u",[],"HTTP/1.1",[],[],{},null,null,null,[],1])";
    auto text = codec::from_json_text<HttpResponseData>(nineteen);
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().message().starts_with("trailing characters")) << text.error().message();
    auto value = codec::from_json_value<HttpResponseData>(nlohmann::json::parse(nineteen));
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message(), "invalid length 19, expected fewer elements in array");
}

// Unlike a repeated record key, a repeated name inside envChanges is not an error. Here t is first
// 1 and then 2, so the map ends with t as 2 and u untouched.
TEST(ResponseReaders, EnvChangesKeepTheLastValueOfARepeatedName)
{
    auto read = codec::from_json_text<HttpResponseData>(
        R"({"status":200,"statusText":"OK","headers":[],"body":"","sizeBytes":0,"timingMs":0,"finalUrl":"",)"
        R"("httpVersion":"HTTP/1.1","logs":[],"tests":[],"envChanges":{"t":"1","u":"x","t":"2"}})");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->env_changes, (std::map<std::string, std::string> { { "t", "2" }, { "u", "x" } }));

    // The plain numbers 1 and 2 become text because the map holds strings. Keys with nothing after
    // the colon are accepted here for the required lists and texts.
    auto yaml = codec::from_yaml<HttpResponseData>("status: 200\nstatusText: OK\nheaders:\nbody:\nsizeBytes: 0\ntimingMs: 0\n"
                                                   "finalUrl:\nhttpVersion: HTTP/1.1\nlogs:\ntests:\nenvChanges:\n  t: 1\n  t: 2\n");
    ASSERT_TRUE(yaml) << yaml.error().message();
    EXPECT_EQ(yaml->env_changes.at("t"), "2");
}

struct YamlCase {
    const char* name;
    const char* input;
    const char* error; // empty: must read
};

// The text ends with a line break so that a case can append further keys directly.
static const char* YAML_REQUIRED = "status: 200\nstatusText: OK\nheaders: []\nbody: ''\nsizeBytes: 0\ntimingMs: 0\n"
                                   "finalUrl: u\nhttpVersion: HTTP/1.1\nlogs: []\ntests: []\nenvChanges: {}\n";

TEST(ResponseReaders, Yaml)
{
    // The copy into a std::string lets the rows append with +, which two character pointers do not
    // support.
    const std::string base = YAML_REQUIRED;
    // For a list, a blank value means empty but an explicit ~ is a null and fails; for an optional
    // key, the blank and the null spellings all mean absent. The positional form that JSON allows
    // is refused in YAML, for the record itself and for a nested hop. 65536 is one past the
    // largest status that fits. The two bad status rows need no other keys, because the value
    // fails before missing ones are reported.
    const struct {
        const char* name;
        std::string input;
        const char* error;
    } cases[] = {
        { "required keys", base, "" },
        { "absent optionals in every null spelling", base + "bodyBase64: ~\ncontentType: NULL\nscriptError:\nsentRequest: Null\ntimings: null\n", "" },
        { "empty lists", base + "redirects:\nsetCookies:\n", "" },
        { "redirects tilde", base + "redirects: ~\n", "invalid type: null, expected a sequence" },
        { "quoted status", "status: '200'\n", "invalid type: string \"200\", expected u16" },
        { "status too large", "status: 65536\n", "invalid value: integer `65536`, expected u16" },
        { "sequence in place of the record", "- 200\n- OK\n", "invalid type: sequence, expected struct HttpResponseData" },
        { "sequence in place of a hop", base + "redirects:\n- [a, 301, b]\n", "invalid type: sequence, expected struct RedirectHop" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = codec::from_yaml<HttpResponseData>(c.input);
        // A row that reads must leave these five optionals absent, whether their keys were missing
        // or null.
        if (std::string_view(c.error).empty()) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_FALSE(read->body_base64);
            EXPECT_FALSE(read->content_type);
            EXPECT_FALSE(read->script_error);
            EXPECT_FALSE(read->sent_request);
            EXPECT_FALSE(read->timings);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().message().starts_with(c.error)) << read.error().message();
    }
}
