// Redaction for history and examples: masking by place (credentials,
// sensitive headers, cookie values, the API-key query pair) and scrubbing by
// value (every text that may carry a secret variable's value or a
// credential, in every encoding Node writes it in).
#include "model/redaction.h"

#include "codec/codec.h"
#include "node_oracle.h"
#include "util/base64.h"

#include <gtest/gtest.h>

using namespace quoll::model;
namespace codec = quoll::codec;
namespace base64 = quoll::base64;
using quoll::model::testing::run_node;

// Every form in which Node writes a secret: as it is, inside JSON (also with
// everything beyond ASCII escaped, as Python and many servers do),
// percent-encoded by encodeURIComponent and by the URL Standard's
// serializers, quoted for single-quoted YAML, and the base64 characters that
// depend on the secret's bytes alone, behind prefixes of every length
// modulo three ("user:" as in a Basic authorization header).
static constexpr const char* NODE_FORMS = R"(
function forms(s) {
    const out = [];
    const add = (kind, text, extra = {}) => out.push({ kind, text, ...extra });
    add('literal', s);
    const json = JSON.stringify(s).slice(1, -1);
    add('json', json);
    add('ascii-json', json.replace(/[\u007f-\uffff]/g, c => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0')));
    add('encodeURIComponent', encodeURIComponent(s));
    add('form', new URLSearchParams({ a: s }).toString().slice(2));
    const u = new URL('https://h.test/');
    u.search = s; add('query', u.search.slice(1));
    u.hash = s; add('fragment', u.hash.slice(1));
    u.password = s; add('userinfo', u.password);
    // A backslash is a path separator in special URLs: no single path form.
    if (!s.includes('\\')) { const p = new URL('https://h.test/'); p.pathname = '/' + s; add('path', p.pathname.slice(1)); }
    add('yaml', s.replace(/'/g, "''"));
    const length = Buffer.byteLength(s);
    for (const prefix of ['', 'u', 'us', 'user:']) {
        const before = Buffer.byteLength(prefix);
        for (const alphabet of ['base64', 'base64url']) {
            const encoded = Buffer.from(prefix + s).toString(alphabet);
            const first = Math.ceil(8 * before / 6), end = Math.floor(8 * (before + length) / 6);
            add('base64', encoded, { first, end, core: encoded.substring(first, end) });
        }
    }
    return out;
}
)";

// Secrets with the characters that encoders treat differently: "/", "+",
// "~", "!", "(", quotes, a backslash, spaces, a tab, non-ASCII and a
// character beyond the Basic Multilingual Plane.
static const std::vector<std::string> TRICKY_SECRETS = {
    "s3cr3t/Tok+en~42!",
    "tenant-\xCE\xA9mega(7731)",
    "hdr \"key\" \\ 99'x",
    "body-p\xC3\xA4ss w\xC3\xB6rd\t\xE2\x82\xAC\xF0\x9D\x84\x9E",
    "abcdefg",
    "$ecret*pa$$(1)",
};

TEST(RedactionScrubber, MasksEveryEncodingNodeProduces)
{
    nlohmann::json all = run_node(std::string(NODE_FORMS) + "console.log(JSON.stringify(input.map(forms)));", TRICKY_SECRETS);
    ASSERT_EQ(all.size(), TRICKY_SECRETS.size());
    const quoll::scrub::Scrubber scrubber = redaction_scrubber(TRICKY_SECRETS);
    for (size_t i = 0; i < TRICKY_SECRETS.size(); ++i) {
        for (const auto& form : all[i]) {
            std::string kind = form["kind"];
            std::string text = form["text"];
            SCOPED_TRACE(TRICKY_SECRETS[i] + " as " + kind + ": " + text);
            if (kind == "yaml")
                continue; // only searched for in written YAML, not an encoding to mask
            if (kind == "ascii-json") {
                EXPECT_EQ(scrubber.apply_deep("<<" + text + ">>"), "<<***>>");
                continue;
            }
            if (kind != "base64") {
                EXPECT_EQ(scrubber.apply("<<" + text + ">>"), "<<***>>");
                continue;
            }
            // Every character that depends on the secret's bytes alone lies in
            // the masked part; what stays is the encoding's own text.
            std::string masked = scrubber.apply(text);
            size_t first_mask = masked.find("***");
            size_t last_mask = masked.rfind("***");
            ASSERT_NE(first_mask, std::string::npos);
            std::string kept_before = masked.substr(0, first_mask);
            std::string kept_after = masked.substr(last_mask + 3);
            EXPECT_TRUE(text.starts_with(kept_before));
            EXPECT_TRUE(text.ends_with(kept_after));
            EXPECT_LE(kept_before.size(), form["first"].get<size_t>());
            EXPECT_GE(text.size() - kept_after.size(), form["end"].get<size_t>());
        }
    }
}

TEST(RedactionScrubber, AShortValueIsMaskedOnlyAsWritten)
{
    const auto scrubber = redaction_scrubber({ "a b/c" });
    EXPECT_EQ(scrubber.apply("x a b/c y"), "x *** y");
    EXPECT_EQ(scrubber.apply("a%20b%2Fc a+b%2Fc"), "a%20b%2Fc a+b%2Fc");
}

TEST(RedactedAuth, CredentialsMaskedEverythingElseCopied)
{
    const struct {
        const char* name;
        Auth auth;
        Auth expected;
    } cases[] = {
        { "none", NoAuth {}, NoAuth {} },
        { "inherit", InheritAuth {}, InheritAuth {} },
        { "bearer", BearerAuth { "tok", "ref", true }, BearerAuth { "***", "ref", true } },
        { "bearer without token keeps its reference", BearerAuth { "", "ref", true }, BearerAuth { "", "ref", true } },
        { "basic", BasicAuth { "ann", "pw", "ref", false }, BasicAuth { "ann", "***", "ref", false } },
        { "digest", DigestAuth { "ann", "pw", "", true }, DigestAuth { "ann", "***", "", true } },
        { "sigv4", SigV4Auth { "AKID", "sk", "ref", true, "st", "eu-west-1", "s3" },
            SigV4Auth { "AKID", "***", "ref", true, "***", "eu-west-1", "s3" } },
        { "sigv4 without session token", SigV4Auth { "AKID", "sk", "", false, "", "r", "s" },
            SigV4Auth { "AKID", "***", "", false, "", "r", "s" } },
        { "api key", ApiKeyAuth { "X-Key", "kv", "ref", true, ApiKeyLocation::Query },
            ApiKeyAuth { "X-Key", "***", "ref", true, ApiKeyLocation::Query } },
        { "oauth2", OAuth2Auth { OAuth2Grant::AuthorizationCode, "https://a", "https://t", "id", "cs", "csref", true, "s", 9000, true, "at", "tref" },
            OAuth2Auth { OAuth2Grant::AuthorizationCode, "https://a", "https://t", "id", "***", "csref", true, "s", 9000, true, "***", "tref" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redacted(c.auth), c.expected);
    }
}

TEST(RedactedTls, KeyAndPasswordMaskedWhenSet)
{
    const TlsConfig tls { "/ca.pem", "/c.pem", "/k.pem", "-----BEGIN PRIVATE KEY-----", "kref", "", "pref", true };
    const TlsConfig expected { "/ca.pem", "/c.pem", "/k.pem", "***", "kref", "", "pref", true };
    EXPECT_EQ(redacted(tls), expected);
}

static const std::string SECRET = "s3cr3t-value";

static HttpRequestSpec spec_with_secret()
{
    HttpRequestSpec spec;
    spec.method = "POST";
    spec.url = "https://h.test/" + SECRET + "?key=k-value&q=1";
    spec.headers = { { "Authorization", "Bearer abc", true }, { "X-Custom", "v=" + SECRET, true }, { "X-Plain", "plain", false } };
    spec.query = { { "q", SECRET, true }, { "page", "2", true } };
    spec.body = RawBody { "{\"p\":\"" + SECRET + "\"}", "application/json" };
    spec.follow_redirects = false;
    spec.max_redirects = 3;
    spec.timeout_ms = 500;
    spec.vars = { { "pw", SECRET }, { "plain", "not-secret" } };
    spec.secret_vars = { "pw" };
    spec.auth = ApiKeyAuth { .key = "key", .value = "k-value", .location = ApiKeyLocation::Query };
    spec.tls.client_cert_password = "p12-password";
    spec.pre_script = "ql.variables.set('t', '" + SECRET + "');";
    spec.post_script = "ql.test('ok', () => {});";
    return spec;
}

TEST(RedactedRequest, FieldByField)
{
    HttpRequestSpec expected;
    expected.method = "POST";
    expected.url = "https://h.test/***?key=***&q=1";
    expected.headers = { { "Authorization", "***", true }, { "X-Custom", "v=***", true }, { "X-Plain", "plain", false } };
    expected.query = { { "q", "***", true }, { "page", "2", true } };
    expected.body = RawBody { "{\"p\":\"***\"}", "application/json" };
    expected.follow_redirects = false;
    expected.max_redirects = 3;
    expected.timeout_ms = 500;
    expected.auth = ApiKeyAuth { .key = "key", .value = "***", .location = ApiKeyLocation::Query };
    expected.tls.client_cert_password = "***";
    expected.pre_script = "ql.variables.set('t', '***');";
    expected.post_script = "ql.test('ok', () => {});";

    const HttpRequestSpec spec = spec_with_secret();
    const HttpRequestSpec before = spec;
    EXPECT_EQ(redacted_for_history(spec, {}), expected);
    EXPECT_EQ(spec, before);
}

TEST(RedactedRequest, WithoutSecretValuesTextsStayAndVariablesGo)
{
    HttpRequestSpec spec = spec_with_secret();
    spec.secret_vars = { "missing" };
    spec.auth = BearerAuth { .token = "tok" };
    HttpRequestSpec got = redacted_for_history(spec, {});
    EXPECT_EQ(got.url, spec.url);
    EXPECT_EQ(got.body, spec.body);
    EXPECT_EQ(got.pre_script, spec.pre_script);
    EXPECT_TRUE(got.vars.empty());
    EXPECT_TRUE(got.secret_vars.empty());
    EXPECT_EQ(got.auth, Auth { BearerAuth { .token = "***" } });
    EXPECT_EQ(got.tls.client_cert_password, "***");
}

TEST(RedactedResponse, HeadersAndCookieValuesMaskedNothingScrubbed)
{
    HttpResponseData response;
    response.headers = { { "set-cookie", "sid=abc; Path=/", true }, { "x-echo", SECRET, true } };
    response.body = SECRET;
    response.final_url = "https://h.test/?key=" + SECRET;
    response.sent_request = SentRequest { "GET", "https://h.test/", { { "authorization", "Basic eA==", true }, { "cookie", "", true } }, "" };
    response.set_cookies = { { "https://h.test/", "sid=abc; Path=/" }, { "https://h.test/", "flag" } };

    HttpResponseData expected = response;
    expected.headers[0].value = "***";
    expected.sent_request->headers[0].value = "***";
    expected.set_cookies = { { "https://h.test/", "sid=***; Path=/" }, { "https://h.test/", "***" } };
    EXPECT_EQ(redacted_for_history(response), expected);
}

static HistoryEntry entry_with_api_key(ApiKeyLocation location, std::string key)
{
    HistoryEntry entry;
    entry.ts = 1700000000;
    entry.name = "n";
    entry.method = "GET";
    entry.url = "https://h.test/b?key=k-value&Key=other&x=1";
    entry.status = 200;
    entry.timing_ms = 7;
    entry.spec.method = "GET";
    entry.spec.url = "https://h.test/a";
    entry.spec.auth = ApiKeyAuth { .key = std::move(key), .value = "k-value", .location = location };
    HttpResponseData response;
    response.final_url = "https://h.test/b?key=k-value&Key=other&x=1";
    response.redirects = { { "https://h.test/a?key=k-value&Key=other", 302, "https://h.test/b?key=k-value&Key=other&x=1" } };
    response.set_cookies = { { "https://h.test/a?key=k-value&Key=other", "sid=1" } };
    response.sent_request = SentRequest { "GET", "https://h.test/a?key=k-value&Key=other", { { "X-My-Key", "k-value", true }, { "x-my-key", "abc", true } }, "" };
    entry.response = response;
    entry.source_path = "/w/a.request.yaml";
    return entry;
}

TEST(RedactedHistoryEntry, ApiKeyQueryPairMaskedInEveryUrl)
{
    HistoryEntry got = redacted(entry_with_api_key(ApiKeyLocation::Query, "Key"), {});
    // The pair of that exact name by place; the key's value wherever it stands by value.
    const std::string final_url = "https://h.test/b?key=***&Key=***&x=1";
    const std::string first_url = "https://h.test/a?key=***&Key=***";
    EXPECT_EQ(got.url, final_url);
    EXPECT_EQ(got.response->final_url, final_url);
    EXPECT_EQ(got.response->redirects[0].url, first_url);
    EXPECT_EQ(got.response->redirects[0].location, final_url);
    EXPECT_EQ(got.response->set_cookies[0].url, first_url);
    EXPECT_EQ(got.response->sent_request->url, first_url);
    EXPECT_EQ(got.source_path, "/w/a.request.yaml");
    EXPECT_EQ(got.ts, 1700000000u);
}

TEST(RedactedHistoryEntry, ApiKeyHeaderMaskedInTheSentRequest)
{
    HistoryEntry got = redacted(entry_with_api_key(ApiKeyLocation::Header, "x-my-KEY"), {});
    // No query name: the URL keeps its form, the key's value is scrubbed.
    EXPECT_EQ(got.url, "https://h.test/b?key=***&Key=other&x=1");
    const KeyValues expected = { { "X-My-Key", "***", true }, { "x-my-key", "***", true } };
    EXPECT_EQ(got.response->sent_request->headers, expected);
}

TEST(RedactedHistoryEntry, WithoutResponseTheUrlIsStillMasked)
{
    HistoryEntry entry = entry_with_api_key(ApiKeyLocation::Query, "key");
    entry.response.reset();
    HistoryEntry got = redacted(entry, {});
    EXPECT_FALSE(got.response);
    EXPECT_EQ(got.url, "https://h.test/b?key=***&Key=other&x=1");
}

// A credential that only the secret store holds, filled in by substitution,
// as the variables module does when it resolves a reference.
static HttpRequestSpec fill_vault_token(HttpRequestSpec spec)
{
    if (auto* bearer = std::get_if<BearerAuth>(&spec.auth); bearer && bearer->token_ref == "ref-bearer")
        bearer->token = "vault-bearer-9f8e7d6c5b4a";
    return spec;
}

TEST(RedactedHistoryEntry, VaultCredentialEchoedByTheServerIsScrubbed)
{
    HistoryEntry entry;
    entry.spec.url = "https://h.test/";
    entry.spec.auth = BearerAuth { .token_ref = "ref-bearer", .secret = true };
    HttpResponseData response;
    response.body = R"({"headers":{"Authorization":"Bearer vault-bearer-9f8e7d6c5b4a"}})";
    response.headers = { { "x-echo", "vault-bearer-9f8e7d6c5b4a", true } };
    entry.response = response;
    HistoryEntry got = redacted(entry, fill_vault_token);
    EXPECT_EQ(got.response->body, R"({"headers":{"Authorization":"Bearer ***"}})");
    EXPECT_EQ(got.response->headers[0].value, "***");
    EXPECT_EQ(got.spec.auth, entry.spec.auth);
}

TEST(RedactedExample, ScriptOutcomeAndBinaryBodyScrubbed)
{
    Example example;
    example.id = "id-1";
    example.name = "ok";
    example.ts = 5;
    example.status = 200;
    example.spec = spec_with_secret();
    HttpResponseData response;
    const std::string binary = std::string("\x00\x01", 2) + SECRET + std::string("\xFF", 1);
    response.body_base64 = base64::encode(binary);
    response.logs = { "token is " + SECRET, "{\"t\":\"s3cr3t\\u002dvalue\"}" };
    response.tests = { { "has " + SECRET, false, "expected " + SECRET }, { "plain", true, std::nullopt } };
    response.env_changes = { { "last", SECRET }, { "keep", "plain" } };
    response.script_error = "failed on " + SECRET;
    example.response = response;

    Example got = redacted(example, {});
    EXPECT_EQ(got.id, "id-1");
    EXPECT_EQ(got.name, "ok");
    EXPECT_EQ(got.ts, 5u);
    const HttpResponseData& r = *got.response;
    auto bytes = base64::decode(*r.body_base64);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, std::string("\x00\x01***\xFF", 6));
    EXPECT_EQ(r.logs, (std::vector<std::string> { "token is ***", "{\"t\":\"***\"}" }));
    EXPECT_EQ(r.tests, (std::vector<TestResult> { { "has ***", false, "expected ***" }, { "plain", true, std::nullopt } }));
    EXPECT_EQ(r.env_changes, (std::map<std::string, std::string> { { "last", "***" }, { "keep", "plain" } }));
    EXPECT_EQ(r.script_error, "failed on ***");
}

TEST(RedactedHistoryEntry, FailsClosedWithSecretsTooLargeToSearchFor)
{
    HistoryEntry entry = entry_with_api_key(ApiKeyLocation::Header, "x-my-key");
    entry.spec.vars = { { "huge", std::string(768 * 1024, '+') } };
    entry.spec.secret_vars = { "huge" };
    entry.response->body = "anything at all";
    HistoryEntry got = redacted(entry, {});
    EXPECT_EQ(got.url, "***");
    EXPECT_EQ(got.response->body, "***");
    EXPECT_EQ(got.response->final_url, "***");
}

// One exchange with a secret in each place it can travel: the query, a path
// segment, a custom header, the request body, a redirect hop, an echoed
// response body, a cookie, the script outcome, and a bearer token that only
// the secret store holds. Node builds the URLs and bodies as a client and a
// server would.
class RedactedExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_secrets = { TRICKY_SECRETS[0], TRICKY_SECRETS[1], TRICKY_SECRETS[2], TRICKY_SECRETS[3], "vault-bearer-9f8e7d6c5b4a" };
        m_wire = run_node(std::string(NODE_FORMS) + R"(
            const [q, p, h, b, v] = input;
            const first = new URL('https://api.h.test/');
            first.pathname = '/v1/' + p + '/items';
            first.search = new URLSearchParams({ token: q, page: '1' }).toString();
            const final = new URL('https://api.h.test/');
            final.pathname = '/v2/' + p + '/items';
            final.search = new URLSearchParams({ token: q }).toString();
            const sentBody = JSON.stringify({ secret: b, note: 'plain' });
            const echo = JSON.stringify({
                args: { token: q, page: '1' },
                headers: { 'X-Tenant-Key': h, Authorization: 'Bearer ' + v, 'X-Basic': 'Basic ' + Buffer.from('user:' + b).toString('base64') },
                data: sentBody, json: { secret: b }, url: final.href,
            });
            console.log(JSON.stringify({
                first: first.href, final: final.href, sentBody, echo,
                echoBase64: Buffer.from(echo).toString('base64'),
                forms: input.map(forms),
            }));
        )",
            m_secrets);
    }

    HttpRequestSpec spec() const
    {
        HttpRequestSpec spec;
        spec.method = "POST";
        spec.url = "https://api.h.test/v1/" + m_secrets[1] + "/items";
        spec.query = { { "token", "{{q}}", true }, { "page", "1", true } };
        spec.headers = { { "X-Tenant-Key", m_secrets[2], true }, { "Content-Type", "application/json", true } };
        spec.body = RawBody { m_wire["sentBody"], "application/json" };
        spec.vars = { { "q", m_secrets[0] }, { "p", m_secrets[1] }, { "h", m_secrets[2] }, { "b", m_secrets[3] }, { "plain", "not-secret" } };
        spec.secret_vars = { "q", "p", "h", "b" };
        spec.auth = BearerAuth { .token_ref = "ref-bearer", .secret = true };
        return spec;
    }

    HttpResponseData response() const
    {
        const std::string cookie = "session=" + m_secrets[4] + "; Path=/";
        HttpResponseData response;
        response.status = 200;
        response.status_text = "OK";
        response.headers = { { "content-type", "application/json", true }, { "x-echo-tenant", m_secrets[2], true }, { "set-cookie", cookie, true } };
        response.body = m_wire["echo"];
        response.content_type = "application/json";
        response.final_url = m_wire["final"];
        response.redirects = { { m_wire["first"], 302, m_wire["final"] } };
        response.http_version = "HTTP/1.1";
        response.logs = { "token " + m_secrets[0] };
        response.tests = { { "tenant " + m_secrets[1], false, "expected " + m_secrets[3] } };
        response.env_changes = { { "lastToken", m_secrets[4] }, { "keep", "plain" } };
        response.script_error = "boom " + m_secrets[2];
        response.sent_request = SentRequest { "POST", m_wire["first"],
            { { "host", "api.h.test", true }, { "x-tenant-key", m_secrets[2], true }, { "authorization", "Bearer " + m_secrets[4], true } },
            m_wire["sentBody"] };
        response.set_cookies = { { m_wire["final"], cookie }, { m_wire["first"], "t=" + m_secrets[0] } };
        return response;
    }

    // No secret in any form Node writes it in.
    void expect_no_secret_in(const std::string& text) const
    {
        for (size_t i = 0; i < m_secrets.size(); ++i) {
            for (const auto& form : m_wire["forms"][i]) {
                std::string needle = form["kind"] == "base64" ? form["core"] : form["text"];
                SCOPED_TRACE(m_secrets[i] + " as " + form["kind"].get<std::string>() + ": " + needle);
                EXPECT_EQ(text.find(needle), std::string::npos) << text;
            }
        }
        EXPECT_EQ(text.find("not-secret"), std::string::npos);
    }

    std::vector<std::string> m_secrets;
    nlohmann::json m_wire;
};

TEST_F(RedactedExchange, HistoryLineHoldsNoSecret)
{
    HistoryEntry entry;
    entry.ts = 1700000000;
    entry.name = "Echo";
    entry.method = "POST";
    entry.url = m_wire["final"];
    entry.status = 200;
    entry.spec = spec();
    entry.response = response();

    std::string line = codec::to_json_compact(redacted(entry, fill_vault_token));
    expect_no_secret_in(line);
    // What is not secret is still there to read, and the line reads back.
    EXPECT_NE(line.find("https://api.h.test/v2/***/items?token=***"), std::string::npos) << line;
    EXPECT_NE(line.find(R"(\"note\":\"plain\")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("keep":"plain")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("page","value":"1")"), std::string::npos) << line;
    EXPECT_TRUE(codec::from_json_text<HistoryEntry>(line));
}

TEST_F(RedactedExchange, ExampleYamlHoldsNoSecret)
{
    Example example;
    example.id = "8c0f5a56-1f7e-4a8e-9a52-0c8f6f1d2b11";
    example.name = "200";
    example.ts = 1700000000;
    example.status = 200;
    example.spec = spec();
    example.response = response();
    // The same echo held as bytes, as a body that is not text would be.
    example.response->body.clear();
    example.response->body_base64 = m_wire["echoBase64"];

    Example stored = redacted(example, fill_vault_token);
    std::string yaml = codec::to_yaml(stored);
    expect_no_secret_in(yaml);
    auto bytes = base64::decode(*stored.response->body_base64);
    ASSERT_TRUE(bytes);
    expect_no_secret_in(*bytes);
    EXPECT_NE(bytes->find(R"("page":"1")"), std::string::npos) << *bytes;
    auto read_back = codec::from_yaml<Example>(yaml);
    ASSERT_TRUE(read_back);
    EXPECT_EQ(*read_back, stored);
}

// Stored data stays intact while recognisable secrets stay masked: a
// credential too short to tell apart from ordinary data is masked only where
// it stands whole (the authentication fields and the headers that carried
// it), and a binary body is searched only for values long enough.
TEST(RedactedEntry, ShortCredentialsNeverCorruptStoredDataButLongOnesAreMasked)
{
    const std::string zip = std::string("PK\x03\x04", 4) + "zip body with PK inside";
    struct Case {
        const char* name;
        Auth auth;
        std::string body;                   // the response's text body
        std::optional<std::string> binary;  // the response's binary body
        std::string stored_body;
        std::optional<std::string> stored_binary;
    };
    const Case cases[] = {
        { "one-letter password keeps a JSON body", BasicAuth { "bob", "a", "", false }, R"({"name":"banana"})", std::nullopt,
            R"({"name":"banana"})", std::nullopt },
        { "two-letter password keeps a zip file", BasicAuth { "bob", "PK", "", false }, "", zip, "", zip },
        { "short token keeps a body", BearerAuth { .token = "ok" }, "all ok", std::nullopt, "all ok", std::nullopt },
        { "long password is masked in text", BasicAuth { "bob", "hunter2-long", "", false }, "echo hunter2-long",
            std::nullopt, "echo ***", std::nullopt },
        { "long token is masked in a binary body", BearerAuth { .token = "tok-123456789" },
            "", std::string("\x01\x02tok-123456789\x03", 16), "", std::string("\x01\x02***\x03", 6) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryEntry entry;
        entry.url = "https://h.test/";
        entry.spec.url = "https://h.test/";
        entry.spec.auth = c.auth;
        entry.spec.headers = { { "authorization", "Basic Ym9iOmE=", true } };
        HttpResponseData response;
        response.body = c.body;
        if (c.binary)
            response.body_base64 = quoll::base64::encode(*c.binary);
        response.headers = { { "authorization", "Bearer ok", true } };
        entry.response = response;

        HistoryEntry stored = redacted(entry, {});
        ASSERT_TRUE(stored.response);
        EXPECT_EQ(stored.response->body, c.stored_body);
        if (c.stored_binary) {
            EXPECT_EQ(stored.response->body_base64, quoll::base64::encode(*c.stored_binary));
        }
        // Where the credential stands whole, it is masked whatever its length.
        EXPECT_EQ(stored.spec.headers[0].value, "***");
        EXPECT_EQ(stored.response->headers[0].value, "***");
        EXPECT_EQ(stored.spec.auth, redacted(c.auth));
        EXPECT_NE(codec::to_json_compact(stored.spec.auth).find("***"), std::string::npos);
    }
}
