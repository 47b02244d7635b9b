// The request record: defaults, all fourteen keys always written, the
// positional shape, member limits, a hand-written YAML file with every
// section, byte-stable YAML round trips, and the `spec` command argument.
#include "model/request.h"
#include "model/request_arguments.h"

#include "read_cases.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using namespace quoll::model;
using namespace quoll::model::testing;

// Holds everything after `url` up to the closing brace, with no opening brace, so a user puts
// `{"method":...,"url":...,` in front. It starts with the `headers` member, which `header_8080`
// below relies on when it cuts that member off.
static const std::string DEFAULT_TAIL = R"("headers":[],"query":[],"body":{"kind":"none"},"followRedirects":true,"maxRedirects":10,"timeoutMs":0,)"
                                        R"("vars":{},"secretVars":[],"auth":{"type":"none"},)"
                                        R"("tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false},)"
                                        R"("preScript":"","postScript":""})";
// Built from DEFAULT_TAIL when the program starts. Strings at this level are initialized in the
// order they are defined, so this one has to stay below it.
static const std::string MINIMAL_GOLDEN = R"({"method":"GET","url":"https://example.test/",)" + DEFAULT_TAIL;

// Two records are written: one with only method and url set, where each default must still appear,
// and one where every section differs from its default.
TEST(HttpRequestSpec, GoldenCompactJsonWritesAllFourteenKeys)
{
    HttpRequestSpec spec;
    spec.method = "GET";
    spec.url = "https://example.test/";
    EXPECT_EQ(codec::to_json_compact(spec), MINIMAL_GOLDEN);

    // Starts as a copy so that `url` carries over, while the assignments below replace the other
    // values.
    HttpRequestSpec full = spec;
    full.method = "post";
    full.headers = { { "Accept", "*/*", true } };
    full.query = { { "q", "1", false } };
    full.body = RawBody { "x", "text/plain" };
    full.follow_redirects = false;
    full.max_redirects = 0;
    // The largest 64-bit value must come out with all its digits, 18446744073709551615, which a
    // pass through a double would round.
    full.timeout_ms = UINT64_MAX;
    // Given as b then a but written as a then b, because the map orders its names. `secret_vars`
    // is a list and keeps both its order and its repeated "a".
    full.vars = { { "b", "2" }, { "a", "1" } };
    full.secret_vars = { "a", "a", "zz" };
    // The second and third members are empty and false, and the expected auth object holds only
    // `type` and `token`. Unlike the request's own keys, these are left out when they hold their
    // defaults.
    full.auth = BearerAuth { "{{a}}", "", false };
    full.tls.insecure_skip_verify = true;
    full.pre_script = "pre";
    full.post_script = "post";
    EXPECT_EQ(codec::to_json_compact(full),
        R"({"method":"post","url":"https://example.test/","headers":[{"key":"Accept","value":"*/*","enabled":true}],)"
        R"("query":[{"key":"q","value":"1","enabled":false}],"body":{"kind":"raw","content":"x","contentType":"text/plain"},)"
        R"("followRedirects":false,"maxRedirects":0,"timeoutMs":18446744073709551615,"vars":{"a":"1","b":"2"},"secretVars":["a","a","zz"],)"
        R"("auth":{"type":"bearer","token":"{{a}}"},)"
        R"("tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":true},)"
        R"("preScript":"pre","postScript":"post"})");
}

// Only `method` and `url` are required; the other twelve members have defaults, so an array of two
// elements is enough. Lengths here count every element, so `["GET"]` is length 1, unlike a request
// body, whose tag is not counted. YAML is narrower at this level: a sequence is refused for the
// whole request, though it is accepted for a body.
TEST(HttpRequestSpec, Reading)
{
    static const std::string minimal_with_url_u = R"({"method":"GET","url":"u",)" + DEFAULT_TAIL;
    static const std::string no_redirects = R"({"method":"GET","url":"u","headers":[],"query":[],"body":{"kind":"none"},"followRedirects":false,"maxRedirects":0,)"
                                            R"("timeoutMs":0,"vars":{},"secretVars":[],"auth":{"type":"none"},)"
                                            R"("tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false},)"
                                            R"("preScript":"","postScript":""})";
    // A repeated name in `vars` is no error and the later value wins, so `{"a":"1","a":"2"}` gives
    // "2". A repeated member of the request itself, such as `url`, is refused as a duplicate.
    static const std::string later_var = R"({"method":"GET","url":"u","headers":[],"query":[],"body":{"kind":"none"},"followRedirects":true,"maxRedirects":10,)"
                                         R"("timeoutMs":0,"vars":{"a":"2"},"secretVars":[],"auth":{"type":"none"},)"
                                         R"("tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false},)"
                                         R"("preScript":"","postScript":""})";
    // Drops the 13 characters of `"headers":[],` from the tail and puts a filled list in their
    // place. The cut goes by length alone, so it gives valid JSON only while the tail begins with
    // exactly that text.
    static const std::string header_8080 = R"({"method":"GET","url":"u","headers":[{"key":"X-Port","value":"8080","enabled":true}],)"
        + DEFAULT_TAIL.substr(std::string(R"("headers":[],)").size());
    // The number rows sit on the edges of each range. 4294967296 is one more than a u32 can hold
    // and is reported as a bad value, as are negative numbers. 18446744073709551616 is one more
    // than a u64 can hold, so it arrives as floating point and is reported as a wrong type. In
    // YAML, `headers:` with nothing after it gives an empty list, but an explicit `~` is null and
    // is refused, and `body:` with nothing after it is refused too.
    const ReadCase cases[] = {
        { "method and url only", Source::JsonText, R"({"method":"GET","url":"u"})", minimal_with_url_u.c_str() },
        { "method and url only (value)", Source::JsonValue, R"({"url":"u","method":"GET"})", minimal_with_url_u.c_str() },
        { "url only", Source::JsonText, R"({"url":"u"})", nullptr, "missing field `method`" },
        { "method only", Source::JsonText, R"({"method":"GET"})", nullptr, "missing field `url`" },
        { "array of method and url", Source::JsonValue, R"(["GET","u"])", minimal_with_url_u.c_str() },
        { "array of method and url (text)", Source::JsonText, R"(["GET","u"])", minimal_with_url_u.c_str() },
        { "array of a method", Source::JsonValue, R"(["GET"])", nullptr, "invalid length 1, expected struct HttpRequestSpec with 14 elements" },
        { "empty array", Source::JsonText, R"([])", nullptr, "invalid length 0, expected struct HttpRequestSpec with 14 elements" },
        { "fifteen elements", Source::JsonValue, R"(["GET","u",[],[],{"kind":"none"},true,10,0,{},[],{"type":"none"},{},"","",1])", nullptr,
            "invalid length 15, expected fewer elements in array" },
        { "maxRedirects 2^32", Source::JsonText, R"({"method":"GET","url":"u","maxRedirects":4294967296})", nullptr, "invalid value: integer `4294967296`, expected u32" },
        { "maxRedirects negative", Source::JsonText, R"({"method":"GET","url":"u","maxRedirects":-1})", nullptr, "invalid value: integer `-1`, expected u32" },
        { "maxRedirects fraction", Source::JsonValue, R"({"method":"GET","url":"u","maxRedirects":1.5})", nullptr, "invalid type: floating point `1.5`, expected u32" },
        { "maxRedirects quoted", Source::JsonValue, R"({"method":"GET","url":"u","maxRedirects":"3"})", nullptr, "invalid type: string \"3\", expected u32" },
        { "timeoutMs 0", Source::JsonText, R"({"method":"GET","url":"u","timeoutMs":0})", minimal_with_url_u.c_str() },
        { "timeoutMs 2^64", Source::JsonText, R"({"method":"GET","url":"u","timeoutMs":18446744073709551616})", nullptr, "invalid type: floating point `18446744073709551616.0`, expected u64" },
        { "timeoutMs negative", Source::JsonText, R"({"method":"GET","url":"u","timeoutMs":-5})", nullptr, "invalid value: integer `-5`, expected u64" },
        { "vars name twice", Source::JsonText, R"({"method":"GET","url":"u","vars":{"a":"1","a":"2"}})", later_var.c_str() },
        { "vars value number", Source::JsonText, R"({"method":"GET","url":"u","vars":{"a":1}})", nullptr, "invalid type: integer `1`, expected a string" },
        { "secretVars not a list", Source::JsonText, R"({"method":"GET","url":"u","secretVars":"a"})", nullptr, "invalid type: string \"a\", expected a sequence" },
        { "no redirects and zero limit", Source::JsonText, R"({"method":"GET","url":"u","followRedirects":false,"maxRedirects":0})", no_redirects.c_str() },
        { "unknown key holding an array", Source::JsonText, R"({"method":"GET","extra":[1,{"a":[]}],"url":"u"})", minimal_with_url_u.c_str() },
        { "key twice", Source::JsonText, R"({"method":"GET","url":"u","url":"v"})", nullptr, "duplicate field `url`" },
        { "method null", Source::JsonText, R"({"method":null,"url":"u"})", nullptr, "invalid type: null, expected a string" },
        { "a text", Source::JsonValue, R"("GET u")", nullptr, "invalid type: string \"GET u\", expected struct HttpRequestSpec" },
        { "body error fails the request", Source::JsonValue, R"({"method":"GET","url":"u","body":{"kind":"raw"}})", nullptr, "missing field `content`" },
        { "auth error fails the request", Source::JsonValue, R"({"method":"GET","url":"u","auth":{"type":"bearer"}})", nullptr, "missing field `token`" },
        { "YAML empty document mapping", Source::Yaml, "{}\n", nullptr, "missing field `method`" },
        { "YAML sequence refused", Source::Yaml, "[GET, u]\n", nullptr, "invalid type: sequence, expected struct HttpRequestSpec" },
        { "YAML header value 8080 is text", Source::Yaml, "method: GET\nurl: u\nheaders:\n- key: X-Port\n  value: 8080\n", header_8080.c_str() },
        { "YAML headers with no content", Source::Yaml, "method: GET\nurl: u\nheaders:\n", minimal_with_url_u.c_str() },
        { "YAML headers tilde", Source::Yaml, "method: GET\nurl: u\nheaders: ~\n", nullptr, "invalid type: null, expected a sequence" },
        { "YAML body with no content", Source::Yaml, "method: GET\nurl: u\nbody:\n", nullptr, "invalid type: null, expected internally tagged enum RequestBody" },
    };
    expect_reads<HttpRequestSpec>(cases);
}

// Keys are out of order on purpose: `postScript` comes first, and the tags of `body` and `auth`
// come after other keys. Lists mix block, flow and positional entries. The text sits in a raw
// literal, so it must not contain a closing parenthesis directly followed by a double quote, which
// would end it early.
static const char* const HAND_WRITTEN_YAML = R"(# A resolved request as an examples file holds it.
postScript: ''
method: post
url: https://{{host}}/api/items
headers:
- key: Content-Type
  value: application/json
- key: X-Port
  value: 8080
- key: X-Off
  value: ~
  enabled: false
query:
- {key: page, value: 2}
- key: debug
body:
  fields:
  - kind: text
    key: note
    value: 'hello: world'
  - {content_type: application/pdf, kind: file, key: upload, path: /tmp/a.pdf}
  - [file, raw, /tmp/b.bin]
  kind: multipart
followRedirects: false
maxRedirects: 0x10
timeoutMs: 30000
vars:
  host: example.test
  port: 8080
  token: s3cret
  empty:
secretVars: [token, missing]
auth:
  token: '{{token}}'
  type: bearer
  secret: true
tls:
  caCertPath: /etc/ssl/ca.pem
  clientKeyPemRef: 6f1c2b9e-0000-4000-8000-000000000001
  insecureSkipVerify: TRUE
preScript: |
  ql.test("pre", () => {});
  const n = 1;
ignored: [1, 2, {three: 3}]
)";

// Checks each section against values built in code, then sends the record through YAML twice and
// through JSON once.
TEST(HttpRequestSpec, HandWrittenYamlWithEverySection)
{
    auto read = codec::from_yaml<HttpRequestSpec>(HAND_WRITTEN_YAML);
    ASSERT_TRUE(read) << read.error().message();
    const auto& spec = *read;
    EXPECT_EQ(spec.method, "post");
    EXPECT_EQ(spec.url, "https://{{host}}/api/items");
    // Plain scalars in this list become text as they are spelled: 8080 gives "8080" and `~` gives
    // "~", not an empty value. A missing `enabled` means true.
    EXPECT_EQ(spec.headers, (KeyValues { { "Content-Type", "application/json", true }, { "X-Port", "8080", true }, { "X-Off", "~", false } }));
    EXPECT_EQ(spec.query, (KeyValues { { "page", "2", true }, { "debug", "", true } }));
    // In `[file, raw, /tmp/b.bin]` the first element is the tag, so "raw" is the field's key and
    // not a body kind. The content type is left off the end and becomes "". A multipart file does
    // accept the spelling `content_type`, which a file body ignores.
    EXPECT_EQ(spec.body, (RequestBody { MultipartBody { { MultipartText { "note", "hello: world" }, MultipartFile { "upload", "/tmp/a.pdf", "application/pdf" },
                             MultipartFile { "raw", "/tmp/b.bin", "" } } } }));
    EXPECT_FALSE(spec.follow_redirects);
    // `0x10` is read as hexadecimal, so the limit is 16.
    EXPECT_EQ(spec.max_redirects, 16u);
    EXPECT_EQ(spec.timeout_ms, 30000u);
    // `port` keeps its spelling as text, and `empty:` with nothing after it gives "" instead of an
    // error.
    EXPECT_EQ(spec.vars, (std::map<std::string, std::string> { { "host", "example.test" }, { "port", "8080" }, { "token", "s3cret" }, { "empty", "" } }));
    // "missing" has no entry in `vars`. Reading keeps the name and does not match the two sections
    // against each other.
    EXPECT_EQ(spec.secret_vars, (std::vector<std::string> { "token", "missing" }));
    EXPECT_EQ(spec.auth, (Auth { BearerAuth { "{{token}}", "", true } }));
    // Built member by member so that the unset paths keep their defaults. The YAML spells the flag
    // `TRUE`, which must read as a boolean.
    TlsConfig tls;
    tls.ca_cert_path = "/etc/ssl/ca.pem";
    tls.client_key_pem_ref = "6f1c2b9e-0000-4000-8000-000000000001";
    tls.insecure_skip_verify = true;
    EXPECT_EQ(spec.tls, tls);
    // The block's two-space indent is removed, and the `|` style keeps the line break after the
    // last line.
    EXPECT_EQ(spec.pre_script, "ql.test(\"pre\", () => {});\nconst n = 1;\n");
    EXPECT_EQ(spec.post_script, "");

    // Written, read and written again: the same bytes, and the same record.
    std::string first = codec::to_yaml(spec);
    auto again = codec::from_yaml<HttpRequestSpec>(first);
    ASSERT_TRUE(again) << again.error().message() << "\n" << first;
    EXPECT_EQ(*again, spec);
    // Compared with `first` and not with the hand-written text, since the hand-written key order,
    // number spelling and unknown key are not part of the record.
    EXPECT_EQ(codec::to_yaml(*again), first);
    // The compact JSON reads back too.
    auto from_json = codec::from_json_text<HttpRequestSpec>(codec::to_json_compact(spec));
    ASSERT_TRUE(from_json) << from_json.error().message();
    // `clientKeyPemRef` is set here although the default JSON has no such key. Equality therefore
    // needs the writer to include it whenever it holds a value.
    EXPECT_EQ(*from_json, spec);
}

// The expected record is a default-constructed one with two members set, so the reader's defaults
// and the struct's defaults must agree.
TEST(HttpRequestSpec, MinimalYamlReadsWithEveryDefault)
{
    auto read = codec::from_yaml<HttpRequestSpec>("method: GET\nurl: https://example.test/\n");
    ASSERT_TRUE(read) << read.error().message();
    HttpRequestSpec expected;
    expected.method = "GET";
    expected.url = "https://example.test/";
    EXPECT_EQ(*read, expected);
    // Equality with `expected` would still hold if a default changed in the struct and the reader
    // together, so the main defaults are pinned to fixed values as well.
    EXPECT_TRUE(read->follow_redirects);
    EXPECT_EQ(read->max_redirects, 10u);
    EXPECT_TRUE(std::holds_alternative<NoBody>(read->body));
    EXPECT_TRUE(std::holds_alternative<NoAuth>(read->auth));
    EXPECT_EQ(codec::to_json_compact(*read), MINIMAL_GOLDEN);

    std::string yaml = codec::to_yaml(*read);
    // A key counts only at the start of the text or right after a line break, so an indented key
    // of a nested section or a word inside a value does not match. Only presence is checked here,
    // not order.
    for (auto key : { "method:", "url:", "headers:", "query:", "body:", "followRedirects:", "maxRedirects:", "timeoutMs:", "vars:", "secretVars:", "auth:",
             "tls:", "preScript:", "postScript:" })
        EXPECT_TRUE(yaml.starts_with(key) || yaml.find(std::string("\n") + key) != std::string::npos) << key << "\n" << yaml;
    auto again = codec::from_yaml<HttpRequestSpec>(yaml);
    ASSERT_TRUE(again) << again.error().message() << "\n" << yaml;
    EXPECT_EQ(codec::to_yaml(*again), yaml);
}

// Each text would change its type, its structure or its whitespace if it were written plainly, so
// this covers the writer's quoting across all sections and not just the body.
TEST(HttpRequestSpec, YamlRoundTripOfTrickyTexts)
{
    HttpRequestSpec spec;
    spec.method = "true";
    spec.url = "8080";
    // "#x" would start a comment, "a: b" would become a mapping, and the pair with an empty key
    // and value must not vanish from the list.
    spec.headers = { { "~", "null", true }, { "", "", false }, { "a: b", "#x", true } };
    spec.query = { { "1e3", "0x10", true } };
    spec.body = GraphQlBody { "query {\n  a\n}\n", "  {\"a\": [1, 2]}  " };
    // An empty name is a valid map key and must survive, as must a value with an inner line break
    // and no final one.
    spec.vars = { { "yes", "no" }, { "", "" }, { "multi", "line 1\nline 2" } };
    spec.secret_vars = { "yes", "" };
    // The values are given by position, so they depend on the order of the struct's members.
    // "NULL" is a text that looks like null.
    spec.auth = OAuth2Auth { OAuth2Grant::AuthorizationCode, "", "https://t", "NULL", "", "r", true, "", 0, false, "", "" };
    // "False" goes into a text member and must not come back as a boolean; the real flag is the
    // last value.
    spec.tls = { "", "", "", "", "", "False", "", false };
    // A YAML block takes its indent from its first line, so the two leading spaces would be lost
    // unless the writer marks the indent or quotes the text.
    spec.pre_script = "  leading spaces\n";
    // A plain `|` block keeps only one final line break, so the second one needs special care from
    // the writer.
    spec.post_script = "trailing\n\n";
    std::string first = codec::to_yaml(spec);
    auto read = codec::from_yaml<HttpRequestSpec>(first);
    ASSERT_TRUE(read) << read.error().message() << "\n" << first;
    EXPECT_EQ(*read, spec);
    EXPECT_EQ(codec::to_yaml(*read), first);
}

// Covers a list, a map and a variant, each changed through the copy while the source is checked.
TEST(HttpRequestSpec, CopyIsDeep)
{
    HttpRequestSpec source;
    source.method = "GET";
    source.url = "u";
    source.headers = { { "a", "1", true } };
    source.vars = { { "v", "1" } };
    source.auth = BasicAuth { "u", "p", "", false };
    HttpRequestSpec copy = source;
    copy.headers[0].value = "2";
    // The name already exists, so this replaces the copy's value. The source is read with `at`,
    // which throws for a lost name where `[]` would quietly add an empty entry.
    copy.vars["v"] = "2";
    std::get<BasicAuth>(copy.auth).password = "q";
    EXPECT_EQ(source.headers[0].value, "1");
    EXPECT_EQ(source.vars.at("v"), "1");
    EXPECT_EQ(std::get<BasicAuth>(source.auth).password, "p");
}

// The helper wraps each failure in a prefix that names the argument and the command, followed by
// either the missing-key text or the reader's own message.
TEST(HttpRequestSpec, SpecCommandArgument)
{
    struct Case {
        const char* name;
        const char* arguments;
        const char* error; // null when the argument reads
    };
    // Arguments that are not an object are reported just like a missing key. A `spec` that is
    // present but null counts as given, so it reaches the reader and fails there as a wrong type.
    const Case cases[] = {
        { "reads", R"({"spec":{"method":"GET","url":"u"}})", nullptr },
        { "positional", R"({"spec":["GET","u"]})", nullptr },
        { "missing", R"({"other":1})", "invalid args `spec` for command `render_request`: command render_request missing required key spec" },
        { "arguments not an object", R"([])", "invalid args `spec` for command `render_request`: command render_request missing required key spec" },
        { "a text", R"({"spec":"GET u"})", "invalid args `spec` for command `render_request`: invalid type: string \"GET u\", expected struct HttpRequestSpec" },
        { "null", R"({"spec":null})", "invalid args `spec` for command `render_request`: invalid type: null, expected struct HttpRequestSpec" },
        { "member failure", R"({"spec":{"method":"GET","url":"u","maxRedirects":-1}})",
            "invalid args `spec` for command `render_request`: invalid value: integer `-1`, expected u32" },
        { "short array", R"({"spec":["GET"]})", "invalid args `spec` for command `render_request`: invalid length 1, expected struct HttpRequestSpec with 14 elements" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // nlohmann's parse throws on malformed text, so each `arguments` entry must be valid JSON
        // even where an error is expected.
        auto read = read_spec_argument(nlohmann::json::parse(c.arguments), "render_request");
        // Every row without an error is checked against the same method and url, so a new row that
        // reads has to use "GET" and "u" as well.
        if (!c.error) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->method, "GET");
            EXPECT_EQ(read->url, "u");
            // Skips the failure checks below, which would reject a row that read correctly.
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}
