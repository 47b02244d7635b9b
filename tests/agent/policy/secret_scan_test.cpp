/*
 * Tests how a request is searched for secrets before a policy judges it. The raw URL is first cut
 * into host, path and query; the scan then goes through the URL, query rows, headers,
 * authentication, body and TLS settings, turning each secret placeholder or stored reference into
 * a use with a label and a placement. The results are ordered and free of repeats, and the tests
 * compare them whole. When a request has no TLS settings of its own, the scan asks a callback for
 * those registered for the host.
 */
#include "agent/policy/secret_scan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using quoll::agent_policy::Placement;
using quoll::agent_policy::SecretUse;
using quoll::agent_policy::secret_uses;
using quoll::agent_policy::url_sections;
namespace model = quoll::model;
namespace vars = quoll::vars;

// The cut works on text that still holds placeholders, so it can't rely on the URL being
// parseable: `{{base}}/items` has no scheme and still gives a host section and a path.
TEST(UrlSections, CutsTheRawTextIntoHostPathAndQuery)
{
    struct Case {
        const char* url;
        // Holds everything before the path, so the scheme, credentials and port count as host text
        // and a password placeholder there is found under it.
        const char* host;
        const char* path;
        const char* query;
    };
    const Case cases[] = {
        { "https://{{host}}/a/{{id}}?q={{q}}#{{frag}}", "https://{{host}}", "/a/{{id}}", "?q={{q}}" },
        { "https://user:{{pw}}@h:8443", "https://user:{{pw}}@h:8443", "", "" },
        { "https://h?x=1/2", "https://h", "", "?x=1/2" },
        { "https://h#/not-a-path", "https://h", "", "" },
        { "{{base}}/items", "{{base}}", "/items", "" },
        { "localhost:3000/a?b", "localhost:3000", "/a", "?b" },
        { "", "", "", "" },
        { "https://h/a#x?y", "https://h", "/a", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto sections = url_sections(c.url);
        EXPECT_EQ(sections.host, c.host);
        EXPECT_EQ(sections.path, c.path);
        EXPECT_EQ(sections.query, c.query);
    }
}

namespace {

// `uses` lists the expected results in scan order, and a difference in order alone fails the case.
struct ScanCase {
    const char* name;
    model::HttpRequestSpec request;
    std::vector<SecretUse> uses;
};

}

// Secret variables s1..s3 with references r1..r3; "plain" is not secret.
static const std::map<std::string, std::string> SECRET_REFS { { "s1", "r1" }, { "s2", "r2" }, { "s3", "r3" } };

// Builds the bare request that each case extends with the one part it is about.
static model::HttpRequestSpec get(std::string url)
{
    model::HttpRequestSpec spec;
    spec.method = "GET";
    spec.url = std::move(url);
    return spec;
}

// Each block has its own scope, so that `spec` starts afresh and no setting leaks from one case
// into the next.
static std::vector<ScanCase> scan_cases()
{
    std::vector<ScanCase> cases;
    // Labels are normalised, so `{{ s3 }}` is reported as `{{s3}}`. The second `{{s1}}` stands in
    // the fragment, which isn't sent to the server, and `plain` has no entry in the reference map.
    cases.push_back({ "host, path and query sections in that order; the fragment is no section",
        get("https://{{s1}}.example/{{s2}}?k={{ s3 }}#{{s1}}{{plain}}"),
        { { "r1", "{{s1}}", Placement::Host }, { "r2", "{{s2}}", Placement::Path }, { "r3", "{{s3}}", Placement::Query } } });
    // With https, URL parsers accept a single slash, or none, and still read a host next. Cut as
    // plain text, `{{s1}}` would look like part of the path and escape the stricter host rule, so
    // the parser's reading has to win.
    cases.push_back({ "a reference the URL parser reads into the host counts as a host use",
        get("https:/{{s1}}.example/x?{{s2}}"),
        { { "r1", "{{s1}}", Placement::Host }, { "r2", "{{s2}}", Placement::Query } } });
    cases.push_back({ "so does one the parser reads into the credentials", get("https:{{s1}}@h/?q={{s2}}"),
        { { "r1", "{{s1}}", Placement::Host }, { "r2", "{{s2}}", Placement::Query } } });
    {
        // The value of `p` ends in a dot, so the secret completes the host name after `api.`; the
        // other variables have to be filled in before the parser can show where the secret lands.
        auto spec = get("https:/{{p}}{{s1}}/x");
        spec.vars = { { "p", "api." } };
        cases.push_back({ "with the request's other values filled in", spec, { { "r1", "{{s1}}", Placement::Host } } });
    }
    {
        auto spec = get("https://h/");
        spec.query = { { "{{s1}}", "{{s2}}", true }, { "off", "{{s3}}", false } };
        // `X-A` and `X-B` hold the same secret three times between them, yet give one header use.
        // The same secret in a query row is a separate use, because its placement differs.
        spec.headers = { { "X-Off", "{{s3}}", false }, { "X-A", "{{s1}}", true }, { "X-B", "{{s1}} {{s1}}", true } };
        cases.push_back({ "enabled query rows, then enabled headers; a disabled row sends nothing", spec,
            { { "r1", "{{s1}}", Placement::Query }, { "r2", "{{s2}}", Placement::Query },
                { "r1", "{{s1}}", Placement::Header } } });
    }
    {
        auto spec = get("https://h/{{s1}}");
        spec.headers = { { "X", "{{s1}}", true } };
        cases.push_back({ "one secret in the path and a header gives two uses", spec,
            { { "r1", "{{s1}}", Placement::Path }, { "r1", "{{s1}}", Placement::Header } } });
    }
    {
        auto spec = get("https://h/");
        // The second field is the content type, which is sent as a header, so one body can give
        // uses under two placements.
        spec.body = model::RawBody { "{\"a\":\"{{s1}}\"}", "{{s2}}" };
        cases.push_back({ "a raw body's content type is a header", spec,
            { { "r1", "{{s1}}", Placement::Body }, { "r2", "{{s2}}", Placement::Header } } });
    }
    {
        auto spec = get("https://h/");
        // The disabled field still counts, unlike a disabled query row or header, so the secret in
        // it must be reported.
        spec.body = model::FormUrlencodedBody { { { "a", "{{s1}}", false }, { "{{s2}}", "x", true } } };
        cases.push_back({ "form fields count enabled or not", spec,
            { { "r1", "{{s1}}", Placement::Body }, { "r2", "{{s2}}", Placement::Body } } });
    }
    {
        auto spec = get("https://h/");
        // The file's path is scanned as body text, since it decides what is uploaded, while the
        // part's content type is placed with the headers.
        spec.body = model::MultipartBody { { model::MultipartText { "t", "{{s1}}" },
            model::MultipartFile { "f", "/tmp/{{s2}}", "{{s3}}" } } };
        cases.push_back({ "multipart: text value and file path in the body, a file part's content type as a header",
            spec,
            { { "r1", "{{s1}}", Placement::Body }, { "r2", "{{s2}}", Placement::Body },
                { "r3", "{{s3}}", Placement::Header } } });
    }
    {
        auto spec = get("https://h/");
        spec.body = model::FileBody { "{{s1}}.bin", "application/{{s2}}" };
        cases.push_back({ "a file body's content type is a header", spec,
            { { "r1", "{{s1}}", Placement::Body }, { "r2", "{{s2}}", Placement::Header } } });
    }
    {
        auto spec = get("https://h/");
        spec.body = model::GraphQlBody { "query { a(k: \"{{s1}}\") }", "{\"v\":\"{{s2}}\"}" };
        cases.push_back({ "GraphQL query then variables", spec,
            { { "r1", "{{s1}}", Placement::Body }, { "r2", "{{s2}}", Placement::Body } } });
    }
    {
        auto spec = get("https://h/");
        // A credential can come from typed text, from a reference to a stored value, or from both.
        // A stored value has no placeholder to show, so its label is a fixed description such as
        // `Bearer token`.
        spec.auth = model::BearerAuth { "{{s1}}", "ref-token", true };
        cases.push_back({ "a bearer token variable, then its stored value", spec,
            { { "r1", "{{s1}}", Placement::Auth }, { "ref-token", "Bearer token", Placement::Auth } } });
    }
    {
        auto spec = get("https://h/");
        // Username and password are scanned in that order, and only the password has a stored
        // counterpart; its empty text adds no use of its own.
        spec.auth = model::BasicAuth { "{{s1}}", "", "ref-pw", true };
        cases.push_back({ "basic: the username has no stored value, the password has", spec,
            { { "r1", "{{s1}}", Placement::Auth }, { "ref-pw", "Basic password", Placement::Auth } } });
    }
    {
        auto spec = get("https://h/");
        spec.auth = model::DigestAuth { "u", "{{s2}}", "", false };
        cases.push_back({ "digest password variable", spec, { { "r2", "{{s2}}", Placement::Auth } } });
    }
    {
        auto spec = get("https://h/");
        // Fields left empty add nothing, so the four uses come from the key id, the stored secret
        // key, the region and the service, in field order.
        spec.auth = model::SigV4Auth { "{{s1}}", "", "ref-sk", true, "", "{{s2}}", "{{s3}}" };
        cases.push_back({ "SigV4 region and service are credentials' neighbours and count too", spec,
            { { "r1", "{{s1}}", Placement::Auth }, { "ref-sk", "SigV4 secret key", Placement::Auth },
                { "r2", "{{s2}}", Placement::Auth }, { "r3", "{{s3}}", Placement::Auth } } });
    }
    {
        auto spec = get("https://h/");
        // The key's name is scanned too, not just its value. Although it travels in a header, it
        // is placed as authentication, so a binding has to list that placement to allow it.
        spec.auth = model::ApiKeyAuth { "X-{{s1}}", "", "ref-key", true, model::ApiKeyLocation::Header };
        cases.push_back({ "an API key sent as a header is authentication", spec,
            { { "r1", "{{s1}}", Placement::Auth }, { "ref-key", "API key", Placement::Auth } } });
    }
    {
        auto spec = get("https://h/");
        // The chosen location changes the placement of the variable and the stored value together:
        // in the query, both are query uses.
        spec.auth = model::ApiKeyAuth { "key", "{{s1}}", "ref-key", true, model::ApiKeyLocation::Query };
        cases.push_back({ "an API key sent in the query is a query use", spec,
            { { "r1", "{{s1}}", Placement::Query }, { "ref-key", "API key", Placement::Query } } });
    }
    {
        auto spec = get("https://h/");
        model::OAuth2Auth oauth;
        // The stored token is reported before the texts, the reverse of the bearer case, where the
        // typed variable comes first.
        oauth.token_ref = "ref-oauth";
        oauth.client_id = "{{s1}}";
        oauth.scope = "{{s2}}";
        spec.auth = oauth;
        cases.push_back({ "OAuth: the stored access token, then the other texts the engine fills", spec,
            { { "ref-oauth", "OAuth access token", Placement::Auth }, { "r1", "{{s1}}", Placement::Auth },
                { "r2", "{{s2}}", Placement::Auth } } });
    }
    {
        auto spec = get("https://h/");
        // The certificate path, the stored key, the password text and the stored password are
        // found in this order. All of them share one placement, since they serve the connection
        // and not the message.
        spec.tls.client_cert_path = "/certs/{{s1}}.pem";
        spec.tls.client_key_pem_ref = "ref-pem";
        spec.tls.client_cert_password = "{{s2}}";
        spec.tls.client_cert_password_ref = "ref-pass";
        cases.push_back({ "the request's own TLS settings", spec,
            { { "r1", "{{s1}}", Placement::Tls }, { "ref-pem", "mTLS client key", Placement::Tls },
                { "r2", "{{s2}}", Placement::Tls }, { "ref-pass", "mTLS key passphrase", Placement::Tls } } });
    }
    {
        auto spec = get("https://h/{{s1}}");
        // The same secret stands in five places here: path, two headers, bearer token and content
        // type. The second header and the content type both repeat the header placement, so three
        // uses remain.
        spec.headers = { { "A", "{{s1}}", true }, { "B", "{{s1}}", true } };
        spec.auth = model::BearerAuth { "{{s1}}", "", false };
        spec.body = model::RawBody { "", "{{s1}}" };
        cases.push_back({ "each (reference, placement) once, with the label it was first found under", spec,
            { { "r1", "{{s1}}", Placement::Path }, { "r1", "{{s1}}", Placement::Header },
                { "r1", "{{s1}}", Placement::Auth } } });
    }
    return cases;
}

TEST(SecretUses, FollowTheScanOrderAndPlacements)
{
    for (const auto& c : scan_cases()) {
        SCOPED_TRACE(c.name);
        // The empty services hold no TLS callback, so these results depend on the request and the
        // reference map alone.
        EXPECT_EQ(secret_uses(c.request, SECRET_REFS, {}), c.uses);
    }
}

TEST(SecretUses, EmptyTlsSettingsFallBackToTheHostsRegisteredOnes)
{
    // `host` is a plain variable, so the URL adds no use and whatever is found must come from the
    // registered settings.
    auto spec = get("https://{{host}}:8443/x");
    spec.vars = { { "host", "mtls.example" } };
    std::string asked;
    vars::SendServices services;
    services.host_tls = [&](std::string_view url) -> std::optional<model::TlsConfig> {
        // Copies the view into a string that outlives the call, so the address asked for can be
        // checked afterwards.
        asked = url;
        model::TlsConfig registered;
        registered.client_key_pem_ref = "ref-host-key";
        return registered;
    };
    EXPECT_EQ(secret_uses(spec, SECRET_REFS, services),
        (std::vector<SecretUse> { { "ref-host-key", "mTLS client key", Placement::Tls } }));
    // The callback has to be given the URL with its variables filled in and its port kept; with
    // `{{host}}` still in it, no registered host could be matched.
    EXPECT_EQ(asked, "https://mtls.example:8443/x");

    // Settings of its own win: the registered ones are not consulted.
    spec.tls.ca_cert_path = "/ca.pem";
    // Without this reset the string would still hold the address from the first scan and couldn't
    // show that the callback was left alone.
    asked.clear();
    // A certificate authority path without placeholders is no secret, but it is enough to make the
    // settings count as the request's own, so `ref-host-key` is no longer reported.
    EXPECT_TRUE(secret_uses(spec, SECRET_REFS, services).empty());
    EXPECT_EQ(asked, "");
}
