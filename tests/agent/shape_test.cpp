#include "agent/agent_trust.h"

#include "util/sha256.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using quoll::agent_policy::Placement;
using quoll::agent_policy::SecretUse;
using quoll::agent_trust::shape_hash;
using quoll::agent_trust::shape_json;
namespace model = quoll::model;

namespace {

struct ShapeCase {
    const char* name;
    model::HttpRequestSpec request;
    std::vector<SecretUse> uses;
    model::AgentOutput output;
    std::string json;
    const char* hash;
};

}

static const std::string DEFAULT_TLS = R"("tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false})";

static model::HttpRequestSpec request(std::string method, std::string url)
{
    model::HttpRequestSpec spec;
    spec.method = std::move(method);
    spec.url = std::move(url);
    return spec;
}

// One fixture per body kind and authentication type, with disabled rows,
// repeated and unordered secret uses, the output settings and the escapes of
// compact JSON. The JSON is written out by hand from the format, and the
// hashes are the SHA-256 of those bytes: a change to the request model's
// compact JSON, or to how a shape is put together, shows here first, because
// it would silently void every approval and write rule users have stored.
static std::vector<ShapeCase> shape_cases()
{
    std::vector<ShapeCase> cases;

    cases.push_back({ "nothing but a method and a URL", request("get", "https://api.example.com/items"), {}, {},
        R"({"v":1,"method":"GET","url":"https://api.example.com/items","headers":[],"query":[],"body":{"kind":"none"},"auth":{"type":"none"},)"
            + DEFAULT_TLS + R"(,"followRedirects":true,"maxRedirects":10,"uses":[]})",
        "afd44f3c610aa2128cca917a23ec79a1da021d33331bebba372ede6c8276a34e" });

    {
        auto spec = request("Post", "https://{{host}}/v1/items?x={{q}}");
        spec.headers = { { "X-Trace", "{{trace}}", true }, { "X-Off", "1", false } };
        spec.query = { { "page", "{{page}}", true }, { "debug", "1", false } };
        spec.body = model::RawBody { R"({"a":"{{v}}"})", "application/json" };
        spec.auth = model::BearerAuth { "{{tok}}", "ref-bearer", true };
        spec.follow_redirects = false;
        spec.max_redirects = 3;
        spec.vars = { { "host", "api.example.com" }, { "page", "2" } };
        std::vector<SecretUse> uses {
            { "ref-b", "{{tok}}", Placement::Auth },
            { "ref-a", "{{trace}}", Placement::Header },
            { "ref-b", "Bearer token", Placement::Auth },
            { "ref-a", "{{trace}}", Placement::Query },
            { "ref-a", "another label", Placement::Header },
        };
        cases.push_back({ "raw body, bearer token, disabled rows, repeated uses", spec, uses, {},
            R"({"v":1,"method":"POST","url":"https://{{host}}/v1/items?x={{q}}",)"
            R"("headers":[{"key":"X-Trace","value":"{{trace}}","enabled":true},{"key":"X-Off","value":"1","enabled":false}],)"
            R"("query":[{"key":"page","value":"{{page}}","enabled":true},{"key":"debug","value":"1","enabled":false}],)"
            R"("body":{"kind":"raw","content":"{\"a\":\"{{v}}\"}","contentType":"application/json"},)"
            R"("auth":{"type":"bearer","token":"{{tok}}","tokenRef":"ref-bearer","secret":true},)"
                + DEFAULT_TLS + R"(,"followRedirects":false,"maxRedirects":3,"uses":[["ref-a","header"],["ref-a","query"],["ref-b","auth"]]})",
            "d18861fd8f13b64a77c8e3e550df6ea016a9bc66e90671571348e37d2e873554" });
    }
    {
        auto spec = request("PUT", "https://h/form");
        spec.body = model::FormUrlencodedBody { { { "user", "{{u}}", true }, { "skip", "x", false } } };
        spec.auth = model::BasicAuth { "{{user}}", "", "ref-pw", true };
        cases.push_back({ "form body, basic", spec, { { "ref-pw", "Basic password", Placement::Auth } }, {},
            R"({"v":1,"method":"PUT","url":"https://h/form","headers":[],"query":[],)"
            R"("body":{"kind":"formUrlencoded","fields":[{"key":"user","value":"{{u}}","enabled":true},{"key":"skip","value":"x","enabled":false}]},)"
            R"("auth":{"type":"basic","username":"{{user}}","password":"","passwordRef":"ref-pw","secret":true},)"
                + DEFAULT_TLS + R"(,"followRedirects":true,"maxRedirects":10,"uses":[["ref-pw","auth"]]})",
            "6fedbc76280c380928d697b815bc2bab77c8a271a3a892d3b43df6ec997c6aa2" });
    }
    {
        auto spec = request("POST", "https://h/upload");
        spec.body = model::MultipartBody { { model::MultipartText { "note", "hi" }, model::MultipartFile { "doc", "/tmp/a.pdf", "application/pdf" } } };
        spec.auth = model::DigestAuth { "d", "p", "", false };
        cases.push_back({ "multipart body, digest", spec, {}, {},
            R"({"v":1,"method":"POST","url":"https://h/upload","headers":[],"query":[],)"
            R"("body":{"kind":"multipart","fields":[{"kind":"text","key":"note","value":"hi"},{"kind":"file","key":"doc","path":"/tmp/a.pdf","contentType":"application/pdf"}]},)"
            R"("auth":{"type":"digest","username":"d","password":"p"},)"
                + DEFAULT_TLS + R"(,"followRedirects":true,"maxRedirects":10,"uses":[]})",
            "b8f6d404052a9bdc61774edcc2e4a2205cde4b39f132ca826e2552fc83c75a9a" });
    }
    {
        auto spec = request("PUT", "https://s3.amazonaws.com/b/k");
        spec.body = model::FileBody { "{{dir}}/data.bin", "" };
        spec.auth = model::SigV4Auth { "AKID", "", "ref-sk", true, "{{st}}", "eu-west-1", "s3" };
        cases.push_back({ "file body, SigV4", spec, { { "ref-sk", "SigV4 secret key", Placement::Auth } }, {},
            R"({"v":1,"method":"PUT","url":"https://s3.amazonaws.com/b/k","headers":[],"query":[],)"
            R"("body":{"kind":"file","path":"{{dir}}/data.bin","contentType":""},)"
            R"("auth":{"type":"sigv4","accessKey":"AKID","secretKey":"","secretKeyRef":"ref-sk","secret":true,"sessionToken":"{{st}}","region":"eu-west-1","service":"s3"},)"
                + DEFAULT_TLS + R"(,"followRedirects":true,"maxRedirects":10,"uses":[["ref-sk","auth"]]})",
            "adb898197c661d284d996220b52e950cb9f13cfc9445591711c32048c5ac53d4" });
    }
    {
        auto spec = request("POST", "https://h/graphql");
        spec.body = model::GraphQlBody { "query { me { id } }", R"({"n": 1})" };
        spec.auth = model::ApiKeyAuth { "api_key", "", "ref-key", true, model::ApiKeyLocation::Query };
        cases.push_back({ "GraphQL body, API key in the query", spec, { { "ref-key", "API key", Placement::Query } }, {},
            R"({"v":1,"method":"POST","url":"https://h/graphql","headers":[],"query":[],)"
            R"("body":{"kind":"graphql","query":"query { me { id } }","variables":"{\"n\": 1}"},)"
            R"("auth":{"type":"apiKey","key":"api_key","value":"","valueRef":"ref-key","secret":true,"location":"query"},)"
                + DEFAULT_TLS + R"(,"followRedirects":true,"maxRedirects":10,"uses":[["ref-key","query"]]})",
            "cdaaee475a92c68cfaee7fd04e2e0ff8745ff6c9dbe73d21cbad19c1ce11a7b7" });
    }
    {
        auto spec = request("GET", "https://h/me");
        spec.auth = model::OAuth2Auth { model::OAuth2Grant::AuthorizationCode, "https://id/authorize", "https://id/token", "cid", "", "ref-cs", true,
            "read", 8089, true, "", "ref-tok" };
        spec.tls = { "/ca.pem", "/c.pem", "", "", "ref-pem", "", "ref-pass", false };
        std::vector<SecretUse> uses {
            { "ref-tok", "OAuth access token", Placement::Auth },
            { "ref-pem", "mTLS client key", Placement::Tls },
            { "ref-pass", "mTLS key passphrase", Placement::Tls },
        };
        cases.push_back({ "OAuth 2.0, TLS with key references", spec, uses, {},
            R"({"v":1,"method":"GET","url":"https://h/me","headers":[],"query":[],"body":{"kind":"none"},)"
            R"("auth":{"type":"oauth2","grant":"authorizationCode","authUrl":"https://id/authorize","tokenUrl":"https://id/token","clientId":"cid","clientSecret":"","clientSecretRef":"ref-cs","secret":true,"scope":"read","redirectPort":8089,"usePkce":true,"accessToken":"","tokenRef":"ref-tok"},)"
            R"("tls":{"caCertPath":"/ca.pem","clientCertPath":"/c.pem","clientKeyPath":"","clientKeyPemRef":"ref-pem","clientCertPassword":"","clientCertPasswordRef":"ref-pass","insecureSkipVerify":false},)"
            R"("followRedirects":true,"maxRedirects":10,"uses":[["ref-pass","tls"],["ref-pem","tls"],["ref-tok","auth"]]})",
            "fe006dcb674433719fd286615c6cb7f29cf47936ef080fb27aa63b61d49d0608" });
    }
    {
        auto spec = request("DELETE", "https://h/x");
        spec.auth = model::InheritAuth {};
        spec.tls.client_key_pem = "PEM\n";
        spec.tls.insecure_skip_verify = true;
        cases.push_back({ "inherited auth, inline key, no verification", spec, {}, {},
            R"({"v":1,"method":"DELETE","url":"https://h/x","headers":[],"query":[],"body":{"kind":"none"},"auth":{"type":"inherit"},)"
            R"("tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientKeyPem":"PEM\n","clientCertPassword":"","insecureSkipVerify":true},)"
            R"("followRedirects":true,"maxRedirects":10,"uses":[]})",
            "dbc432b8b8fcf3c39f0f8cfcaa7da6cd519a47956f391851805172630254ab34" });
    }
    {
        model::AgentOutput secret_only;
        secret_only.secret = true;
        cases.push_back({ "output that only hides the response", request("GET", "https://h/"), {}, secret_only,
            R"({"v":1,"method":"GET","url":"https://h/","headers":[],"query":[],"body":{"kind":"none"},"auth":{"type":"none"},)"
                + DEFAULT_TLS + R"(,"followRedirects":true,"maxRedirects":10,"uses":[],"output":{"secret":true}})",
            "1bc0df12fc2b07920aee36b1ba94963738f9b00e0fa052a04de0dfcb39919c10" });
    }
    {
        auto spec = request("POST", "https://{{host}}:8443/login");
        spec.vars = { { "host", "Auth.Example.com" } };
        model::AgentOutput capture;
        capture.capture = { { model::CaptureSource::Body, "/token", "tok" } };
        cases.push_back({ "capture: the target origin joins the shape", spec, {}, capture,
            R"({"v":1,"method":"POST","url":"https://{{host}}:8443/login","headers":[],"query":[],"body":{"kind":"none"},"auth":{"type":"none"},)"
                + DEFAULT_TLS + R"(,"followRedirects":true,"maxRedirects":10,"uses":[],)"
            R"("output":{"capture":[{"from":"body","path":"/token","into":"tok"}]},"captureOrigin":"https://auth.example.com:8443"})",
            "be615ae1ee5f79a3f30b85013fe2f78032ee84f8c173b8fed5e5f62246ad6fc5" });
    }
    {
        model::AgentOutput capture;
        capture.secret = true;
        capture.capture = { { model::CaptureSource::Header, "X-Id", "id" } };
        cases.push_back({ "capture from a URL that does not parse", request("GET", "{{base}}/login"), {}, capture,
            R"({"v":1,"method":"GET","url":"{{base}}/login","headers":[],"query":[],"body":{"kind":"none"},"auth":{"type":"none"},)"
                + DEFAULT_TLS + R"(,"followRedirects":true,"maxRedirects":10,"uses":[],)"
            R"("output":{"secret":true,"capture":[{"from":"header","path":"X-Id","into":"id"}]}})",
            "1919d92dbb2697426c5f7d4450d4785f7d683102e0216fd38f8a6e3d47a8a041" });
    }
    {
        auto spec = request("get", "https://h/é/\U0001F600");
        spec.headers = { { "K", "\b\f\n\r\t\x01\x1f\x7f/\"\\é", true } };
        cases.push_back({ "escapes: short forms, lower-case \\u, nothing else", spec, {}, {},
            R"({"v":1,"method":"GET","url":"https://h/é/)" "\U0001F600" R"(","headers":[{"key":"K","value":"\b\f\n\r\t\u0001\u001f)" "\x7f" R"(/\"\\é","enabled":true}],)"
            R"("query":[],"body":{"kind":"none"},"auth":{"type":"none"},)"
                + DEFAULT_TLS + R"(,"followRedirects":true,"maxRedirects":10,"uses":[]})",
            "7fd9db70545efa95cc889326314cac7b3c0d0f372f57ec93232e0311a68d149f" });
    }
    return cases;
}

TEST(Shape, CompactJsonAndHashArePinned)
{
    for (const auto& c : shape_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape_json(c.request, c.uses, c.output), c.json);
        EXPECT_EQ(shape_hash(c.request, c.uses, c.output), c.hash);
    }
}

namespace {

struct Variation {
    const char* name;
    std::function<void(model::HttpRequestSpec&, std::vector<SecretUse>&, model::AgentOutput&)> change;
    bool changes_shape;
};

}

// An approval must survive what it does not cover (values, time-outs,
// scripts, names) and be lost by everything it does.
TEST(Shape, CoversTheRequestButNotItsValues)
{
    auto base = request("POST", "https://{{host}}/items/{{id}}");
    base.headers = { { "Authorization", "Bearer {{tok}}", true }, { "X-Off", "1", false } };
    base.query = { { "q", "{{q}}", true } };
    base.body = model::RawBody { "{}", "application/json" };
    base.auth = model::BearerAuth { "{{tok}}", "ref-tok", true };
    base.vars = { { "host", "api.example.com" }, { "id", "7" } };
    base.timeout_ms = 30000;
    const std::vector<SecretUse> base_uses { { "ref-tok", "{{tok}}", Placement::Header }, { "ref-tok", "Bearer token", Placement::Auth } };
    const std::string base_hash = shape_hash(base, base_uses, {});

    const Variation variations[] = {
        { "a variable's value", [](auto& r, auto&, auto&) { r.vars["id"] = "8"; }, false },
        { "an override", [](auto& r, auto&, auto&) { r.vars["extra"] = "x"; }, false },
        { "the secret-variable list", [](auto& r, auto&, auto&) { r.secret_vars = { "tok" }; }, false },
        { "the time-out", [](auto& r, auto&, auto&) { r.timeout_ms = 1; }, false },
        { "the scripts", [](auto& r, auto&, auto&) { r.pre_script = "x()"; r.post_script = "y()"; }, false },
        { "the method's case", [](auto& r, auto&, auto&) { r.method = "post"; }, false },
        { "the order and labels of uses", [](auto&, auto& u, auto&) { u = { { "ref-tok", "Bearer token", Placement::Auth }, { "ref-tok", "x", Placement::Header }, { "ref-tok", "y", Placement::Auth } }; }, false },

        { "the URL text", [](auto& r, auto&, auto&) { r.url += "/"; }, true },
        { "a disabled header", [](auto& r, auto&, auto&) { r.headers[1].value = "2"; }, true },
        { "enabling a header", [](auto& r, auto&, auto&) { r.headers[1].enabled = true; }, true },
        { "a query parameter", [](auto& r, auto&, auto&) { r.query[0].key = "Q"; }, true },
        { "the body", [](auto& r, auto&, auto&) { r.body = model::RawBody { "{ }", "application/json" }; }, true },
        { "the authentication", [](auto& r, auto&, auto&) { r.auth = model::BearerAuth { "{{tok}}", "ref-other", true }; }, true },
        { "the TLS settings", [](auto& r, auto&, auto&) { r.tls.ca_cert_path = "/ca.pem"; }, true },
        { "following redirects", [](auto& r, auto&, auto&) { r.follow_redirects = false; }, true },
        { "the redirect limit", [](auto& r, auto&, auto&) { r.max_redirects = 11; }, true },
        { "one more secret", [](auto&, auto& u, auto&) { u.push_back({ "ref-2", "{{k}}", Placement::Body }); }, true },
        { "a secret's placement", [](auto&, auto& u, auto&) { u[0].placement = Placement::Query; }, true },
        { "no secrets", [](auto&, auto& u, auto&) { u.clear(); }, true },
        { "hiding the response", [](auto&, auto&, auto& o) { o.secret = true; }, true },
        { "a capture", [](auto&, auto&, auto& o) { o.capture = { { model::CaptureSource::Body, "/id", "id" } }; }, true },
    };
    for (const auto& v : variations) {
        SCOPED_TRACE(v.name);
        auto spec = base;
        auto uses = base_uses;
        model::AgentOutput output;
        v.change(spec, uses, output);
        EXPECT_EQ(shape_hash(spec, uses, output) != base_hash, v.changes_shape);
    }
}

TEST(Shape, ACaptureIsBoundToWhereTheRequestGoes)
{
    auto spec = request("GET", "https://{{host}}/token");
    model::AgentOutput output;
    output.capture = { { model::CaptureSource::Body, "/access_token", "token" } };
    spec.vars = { { "host", "a.example.com" } };
    std::string to_a = shape_hash(spec, {}, output);
    spec.vars = { { "host", "A.EXAMPLE.COM" } };
    EXPECT_EQ(shape_hash(spec, {}, output), to_a) << "same origin once parsed";
    spec.vars = { { "host", "b.example.com" } };
    EXPECT_NE(shape_hash(spec, {}, output), to_a);
    // Without a capture the host's value is free to change.
    EXPECT_EQ(shape_hash(spec, {}, {}), shape_hash(request("GET", "https://{{host}}/token"), {}, {}));
}
