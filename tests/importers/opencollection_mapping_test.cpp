// OpenCollection request documents, folder documents, authentication and
// items as the workspace records they become, with the warnings each adds.
// Documents are written as YAML, the way collections are kept.

#include "codec/codec.h"
#include "importers/document.h"
#include "importers/opencollection_auth.h"
#include "importers/opencollection_reading.h"
#include "importers/opencollection_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace quoll::opencollection {
namespace {

using importer::Document;
using importer::ImportReport;
using Warnings = std::vector<std::string>;

// Parses the YAML of a test row. A parse failure is reported with the parser's message and an
// empty Document comes back, so the caller carries on to its own checks instead of dereferencing
// an absent result.
static Document yaml(std::string_view text)
{
    auto document = importer::parse_document(text);
    EXPECT_TRUE(document) << (document ? "" : document.error().message());
    return document ? *document : Document();
}

// Expected parts of a record's JSON, by JSON pointer, each as JSON text.
using Parts = std::map<std::string, std::string>;

// Checks only the parts that are named, so a row lists just what it is about and other keys of the
// record go unchecked. Both sides are parsed before they are compared: spacing and the order of
// object keys don't matter, while the order of array elements does.
static void expect_parts(const std::string& record_json, const Parts& parts)
{
    nlohmann::json record = nlohmann::json::parse(record_json);
    for (const auto& [pointer, expected] : parts) {
        SCOPED_TRACE(pointer);
        nlohmann::json::json_pointer at(pointer);
        // A fatal assertion in a helper leaves only the helper. A missing pointer therefore skips
        // the remaining parts of this record, and the calling test still goes on to compare the
        // warnings. Without the check, at() below would throw.
        ASSERT_TRUE(record.contains(at)) << record_json;
        // The expected side is JSON text, so a string needs its own quotes inside the C++ literal:
        // "POST" with quotes parses, a bare POST would throw.
        EXPECT_EQ(record.at(at), nlohmann::json::parse(expected)) << record.at(at).dump();
    }
}

struct RequestCase {
    std::string name;
    std::string document;
    // An empty map checks no part of the record, as in the documentation row, where only the
    // warning matters.
    Parts parts;
    // The complete list in the order the warnings are added. An empty list asserts that the
    // mapping adds none.
    Warnings warnings;
};

// Runs each document through build_request and compares the saved request's JSON and the warnings.
// A new behaviour is covered by adding a row. Raw strings that hold script code use the j
// delimiter, because a call followed by a quote, as at the end of c()", would close a plain raw
// string early. A backslash-n inside a raw string stays two characters until the JSON parser turns
// it into a line break.
TEST(OpenCollectionRequest, DocumentsMapOntoSavedRequests)
{
    // Worked rows: with id = 7, {{base}}/users/:id?x=1 becomes the URL {{base}}/users/7 and the
    // query row x = 1; once params also holds a query entry y, the row x is dropped and only y
    // remains. The query a=1&&b&c=x=y&d=%20 gives four rows: the empty piece between the
    // ampersands is skipped, b gets an empty value, c is split at its first equals sign and keeps
    // x=y, and %20 is not decoded. Entries without a name are left out, and a number such as 2 is
    // stored as the text "2".
    const std::vector<RequestCase> cases {
        { "graphql without a method posts", "graphql: {url: 'https://g.test/q', body: {query: '{ a }'}}",
            { { "/protocol", R"("http")" }, { "/method", R"("POST")" },
                { "/body", R"({"kind":"graphql","query":"{ a }","variables":""})" }, { "/auth", R"({"type":"inherit"})" } },
            {} },
        { "an http method is trimmed and upper-cased", "http: {method: ' patch ', url: 'https://a.test'}",
            { { "/method", R"("PATCH")" }, { "/body", R"({"kind":"none"})" } }, {} },
        { "a document naming no kind is http GET", "info: {name: '  Spaced  '}",
            { { "/name", R"("Spaced")" }, { "/method", R"("GET")" }, { "/url", R"("")" }, { "/protocol", R"("http")" } },
            {} },
        { "path parameters go into the URL and the query stays",
            "http: {url: '{{base}}/users/:id?x=1', params: [{name: id, value: '7', type: path}]}",
            { { "/url", R"("{{base}}/users/7")" }, { "/query", R"([{"key":"x","value":"1","enabled":true}])" } },
            { "path parameters were substituted into the URL — Quoll has no path-parameter table" } },
        { "query parameters of params replace the URL's own query",
            "http: {url: '{{base}}/users/:id?x=1', params: [{name: id, value: '7', type: path}, {name: y, value: 2, "
            "type: query, disabled: true}, {value: nameless}]}",
            { { "/url", R"("{{base}}/users/7")" }, { "/query", R"([{"key":"y","value":"2","enabled":false}])" } },
            { "path parameters were substituted into the URL — Quoll has no path-parameter table" } },
        { "an empty path value leaves the placeholder",
            "http: {url: 'https://a.test/:id/:idx', params: {path: [{name: id, value: ''}], query: [{name: q}]}}",
            { { "/url", R"("https://a.test/:id/:idx")" }, { "/query", R"([{"key":"q","value":"","enabled":true}])" } },
            { "path parameters were substituted into the URL — Quoll has no path-parameter table" } },
        { "the URL's query is split as written",
            "http: {url: 'https://a.test/s?a=1&&b&c=x=y&d=%20'}",
            { { "/url", R"("https://a.test/s")" },
                { "/query", R"([{"key":"a","value":"1","enabled":true},{"key":"b","value":"","enabled":true},)"
                            R"({"key":"c","value":"x=y","enabled":true},{"key":"d","value":"%20","enabled":true}])" } },
            {} },
        { "the selected body variant is kept",
            "http: {body: [{title: a, body: {type: text, data: one}}, {title: b, selected: true, body: {type: xml, data: "
            "'<b/>'}}, {title: c, body: {type: json, data: '{}'}}]}",
            { { "/body", R"({"kind":"raw","content":"<b/>","contentType":"application/xml"})" } },
            { "requests with several body variants keep only the selected one" } },
        { "an unsupported body type is dropped", "info: {name: Page}\nhttp: {body: {type: html, data: '<p/>'}}",
            { { "/body", R"({"kind":"none"})" } }, { "request 'Page': body type 'html' is not supported, skipped" } },
        { "raw body types give their content types", "http: {body: {type: sparql, data: 'SELECT 1'}}",
            { { "/body", R"({"kind":"raw","content":"SELECT 1","contentType":"application/sparql-query"})" } }, {} },
        { "a body without a type is none", "http: {body: {data: x}}", { { "/body", R"({"kind":"none"})" } }, {} },
        { "form fields keep their switches",
            "http: {body: {type: form-urlencoded, data: [{name: a, value: 1}, {name: b, disabled: true}, {value: c}]}}",
            { { "/body", R"({"kind":"formUrlencoded","fields":[{"key":"a","value":"1","enabled":true},)"
                         R"({"key":"b","value":"","enabled":false}]})" } },
            {} },
        { "a multipart file field keeps its first file",
            "info: {name: Up}\nhttp: {body: {type: multipart-form, data: [{name: f, type: file, value: [/a.png, /b.png], "
            "contentType: image/png}, {name: g, type: file, value: [/c, /d, /e]}, {name: t, value: hi, disabled: true}]}}",
            { { "/body", R"({"kind":"multipart","fields":[{"kind":"file","key":"f","path":"/a.png","contentType":"image/png"},)"
                         R"({"kind":"file","key":"g","path":"/c","contentType":""},{"kind":"text","key":"t","value":"hi"}]})" } },
            { "request 'Up': multipart field 'f' lists 2 files — kept the first",
                "request 'Up': multipart field 'g' lists 3 files — kept the first" } },
        { "a file body takes the selected file",
            "http: {body: {type: file, data: [{filePath: /x.bin}, {filePath: /y.bin, contentType: text/csv, selected: true}]}}",
            { { "/body", R"({"kind":"file","path":"/y.bin","contentType":"text/csv"})" } }, {} },
        { "a file body without files is none", "http: {body: {type: file, data: []}}", { { "/body", R"({"kind":"none"})" } },
            {} },
        { "GraphQL variables that are not text become indented JSON",
            "graphql: {body: {query: 'query { a }', variables: {a: 1}}}",
            { { "/body", R"({"kind":"graphql","query":"query { a }","variables":"{\n  \"a\": 1\n}"})" } }, {} },
        { "a GraphQL body inside an http block",
            "http: {body: {type: graphql, data: {query: '{ b }', variables: null}}}",
            { { "/body", R"({"kind":"graphql","query":"{ b }","variables":""})" } }, {} },
        { "gRPC method, target and reflection",
            "info: {type: grpc, name: Call}\ngrpc: {method: /pkg.Svc/Call, url: ' grpcs://{{host}}:443 ', protoFilePath: '', "
            "metadata: [{name: k, value: v}], message: {message: '{}'}}",
            { { "/protocol", R"("grpc")" }, { "/method", R"("GET")" }, { "/url", R"("")" }, { "/grpc/service", R"("pkg.Svc")" },
                { "/grpc/method", R"("Call")" }, { "/grpc/target", R"("https://{{host}}:443")" },
                { "/grpc/source", R"("reflection")" }, { "/grpc/protoFiles", "[]" }, { "/grpc/message", R"("{}")" },
                { "/grpc/metadata", R"([{"key":"k","value":"v","enabled":true}])" } },
            {} },
        { "gRPC with a proto file, a plain target and message variants",
            "info: {name: Greet}\ngrpc: {method: SayHello, url: 'grpc://localhost:50051', protoFilePath: p/g.proto, "
            "message: [{message: '{\"a\":1}'}, {message: '{\"b\":2}'}]}",
            { { "/grpc/service", R"("")" }, { "/grpc/method", R"("SayHello")" }, { "/grpc/target", R"("localhost:50051")" },
                { "/grpc/source", R"("proto")" }, { "/grpc/protoFiles", R"(["p/g.proto"])" },
                { "/grpc/message", R"("{\"a\":1}")" } },
            { "request 'Greet': 2 message variants — kept the selected one" } },
        { "WebSocket draft messages are not kept",
            "websocket: {url: 'wss://w.test/s?room=1', message: {type: text, data: hi}, headers: [{name: A, value: b}]}",
            { { "/protocol", R"("ws")" }, { "/method", R"("GET")" }, { "/url", R"("wss://w.test/s")" },
                { "/query", R"([{"key":"room","value":"1","enabled":true}])" },
                { "/headers", R"([{"key":"A","value":"b","enabled":true}])" } },
            { "WebSocket draft messages are not imported — Quoll composes them in the session pane" } },
        { "variables: secret, variants and typed values",
            "runtime: {variables: [{name: s, value: hidden, secret: true}, {name: v, value: [{value: a}, {value: b, selected: "
            "true}]}, {name: d, value: {type: number, data: 5}, disabled: true}, {name: e, value: []}, {value: nameless}]}",
            { { "/variables", R"([{"key":"s","value":"","enabled":true,"secret":true,"script":false,"reference":""},)"
                              R"({"key":"v","value":"b","enabled":true,"secret":false,"script":false,"reference":""},)"
                              R"({"key":"d","value":"5","enabled":false,"secret":false,"script":false,"reference":""},)"
                              R"({"key":"e","value":"","enabled":true,"secret":false,"script":false,"reference":""}])" } },
            {} },
        { "scripts join with a blank line and unknown hooks are named",
            "runtime: {scripts: [{type: before-request, code: a()}, {type: after-request, code: b()}, {type: before-request, "
            "code: c()}, {type: tests, code: '  '}, {type: tests, code: t()}]}",
            { { "/preScript", R"j("a()\n\nc()")j" }, { "/postScript", R"j("t()")j" } },
            { "script hook 'after-request' has no Quoll equivalent — skipped",
                "scripts were imported verbatim: they use Bruno's `bru`/`req`/`res` API, while Quoll scripts use `ql.*` (or "
                "the Postman-compatible `pm.*`) — expect to port them" } },
        { "assertions become a comment after the post script",
            "runtime: {scripts: [{type: after-response, code: done()}], assertions: [{expression: res.status, operator: eq, "
            "value: 200}, {expression: res.body, operator: isDefined, disabled: true}]}",
            { { "/postScript",
                R"j("done()\n\n/* OpenCollection assertions — not executed; port them to lk.test(...):\n *   res.status eq 200\n)j"
                R"( *   res.body isDefined (disabled)\n */")" } },
            { "scripts were imported verbatim: they use Bruno's `bru`/`req`/`res` API, while Quoll scripts use `ql.*` (or "
              "the Postman-compatible `pm.*`) — expect to port them",
                "declarative assertions have no Quoll equivalent — kept as a comment at the end of the post-request script" } },
        { "documentation is not kept", "docs: null\nhttp: {url: 'https://a.test'}", {},
            { "request documentation (`docs`) is not imported" } },
        { "request settings that are non-negative integers or booleans",
            "settings: {timeout: 0, followRedirects: false, maxRedirects: 4294967301}",
            { { "/timeoutMs", "0" }, { "/followRedirects", "false" }, { "/maxRedirects", "5" } }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own report. Warnings pile up in it, and some are added only once per
        // report, so with a shared one the path-parameter warning, expected by three rows, could
        // not match in the later ones.
        ImportReport report;
        // The second argument is the name for a document that gives none. Rows whose warning
        // quotes a request name set info.name themselves, so Fallback appears in no expectation.
        store::StoredRequest request = build_request(yaml(c.document), "Fallback", report);
        // 36 characters is the length of a UUID in text form, 32 hex digits and 4 hyphens. Only
        // the length is checked, not the value.
        EXPECT_EQ(request.id.size(), 36u);
        expect_parts(codec::to_json_compact(request), c.parts);
        EXPECT_EQ(report.warnings, c.warnings);
    }
}

// The type of the YAML value decides, not whether it could be converted: 1.0 is a float although
// it is a whole number, and the quoted '3', '10' and 'yes' are text. Zero is a proper value, as
// the timeout: 0 row of the table above shows, so a negative number must not be stored as 0
// either.
TEST(OpenCollectionRequest, SettingsThatAreNotNonNegativeIntegersStayUnset)
{
    // The loop variable is spelled std::string because the literals would otherwise stay character
    // pointers, and joining "settings: " to a pointer below would not compile.
    for (std::string settings : { "{maxRedirects: -1, timeout: -5}", "{maxRedirects: 2.5, timeout: 1.0}",
             "{maxRedirects: '3', timeout: '10', followRedirects: 'yes'}" }) {
        SCOPED_TRACE(settings);
        ImportReport report;
        auto request = build_request(yaml("settings: " + settings), "R", report);
        EXPECT_FALSE(request.max_redirects);
        EXPECT_FALSE(request.timeout_ms);
        EXPECT_FALSE(request.follow_redirects);
    }
}

// A folder document keeps its defaults under request, with variables and scripts directly in it
// and the timeout and redirect settings one level deeper, under settings.http. A request document
// has them under runtime and a top-level settings block instead. The resulting records use the
// same shapes, so both kinds of document are checked with the same JSON forms.
TEST(OpenCollectionRequest, FolderDocumentsGiveFolderSettings)
{
    ImportReport report;
    // The YAML starts at column zero inside the raw string because indentation carries the
    // nesting. Indenting the text unevenly to match the C++ code would change its structure or
    // fail to parse.
    auto settings = folder_settings(yaml(R"yaml(
request:
  headers: [{name: X-Team, value: core}, {name: X-Off, value: 1, disabled: true}]
  variables: [{name: base, value: https://a.test}]
  auth: {type: awsv4, accessKeyId: AK, secretAccessKey: SK, region: eu-west-1, service: s3, profileName: dev}
  scripts: [{type: before-request, code: pre()}, {type: tests, code: post()}]
  settings: {http: {timeout: 250, followRedirects: true, maxRedirects: 0}}
)yaml"),
        report);
    // awsv4 becomes sigv4: accessKeyId moves to accessKey, secretAccessKey to secretKey, and the
    // absent session token is stored as an empty string. The profile name has no field in the
    // record and shows up only as a warning. disabled: true is stored inverted, as enabled false,
    // and maxRedirects 0 is kept rather than taken as unset.
    expect_parts(codec::to_json_compact(settings),
        { { "/headers", R"([{"key":"X-Team","value":"core","enabled":true},{"key":"X-Off","value":"1","enabled":false}])" },
            { "/variables",
                R"([{"key":"base","value":"https://a.test","enabled":true,"secret":false,"script":false,"reference":""}])" },
            { "/auth", R"({"type":"sigv4","accessKey":"AK","secretKey":"SK","sessionToken":"","region":"eu-west-1","service":"s3"})" },
            { "/preScript", R"j("pre()")j" }, { "/postScript", R"j("post()")j" }, { "/timeoutMs", "250" },
            { "/followRedirects", "true" }, { "/maxRedirects", "0" } });
    // The comparison is ordered, so the script warning has to be added before the one from
    // authentication. The name <folder> stands where a request name would, as a folder's
    // authentication belongs to no single request. The parentheses around the list keep the
    // preprocessor from splitting the macro argument at the commas inside the braces.
    EXPECT_EQ(report.warnings,
        (Warnings { "scripts were imported verbatim: they use Bruno's `bru`/`req`/`res` API, while Quoll scripts use "
                    "`ql.*` (or the Postman-compatible `pm.*`) — expect to port them",
            "request '<folder>': AWS profile 'dev' is not used — Quoll signs with the keys stored on the request" }));

    // A second report is needed because the first already holds two warnings. A document without a
    // request block must compare equal to a default-constructed FolderSettings and add no warning.
    ImportReport none;
    EXPECT_EQ(folder_settings(yaml("info: {name: Bare}"), none), store::FolderSettings {});
    EXPECT_TRUE(none.warnings.empty());
}

// One authentication value, the JSON it must map to, and the complete, ordered list of warnings.
struct AuthCase {
    std::string name;
    std::string auth; // YAML; empty for an absent value
    // Compared as exact text with the codec's compact output, unlike the parts above. The order of
    // the keys and every default field, such as an empty sessionToken, must therefore match.
    std::string expected;
    Warnings warnings;
};

// Absent, null and the text inherit all mean inheriting, whereas an object without a type means no
// authentication. A type that isn't supported also becomes none, but with a warning that quotes
// it, and the match is case-sensitive: Bearer is rejected where bearer is accepted.
TEST(OpenCollectionAuth, SchemesMapOntoTheRequestModel)
{
    // The redirect port comes from a loopback callback URL, 9000 or 7000 in the rows below. A
    // callback on another host falls back to 8089 with this warning; an empty or absent one uses
    // 8089 silently. A loopback URL whose path isn't /callback keeps its port but warns about the
    // path.
    const std::string loopback_warning = "oauth2 callback URL 'https://app.example.test/cb' is not a loopback URL — using "
                                         "http://localhost:8089/callback (register it with your provider)";
    // PKCE concerns only the authorization code flow: client credentials store usePkce false and
    // say nothing about the plain method. An empty pkce block switches it on, and disabled: true
    // switches it off together with the warning about the method. When several oauth2 warnings
    // apply they come in a fixed order: credential placement, token placement, challenge method,
    // callback URL.
    const std::vector<AuthCase> cases {
        { "absent is inherit", "", R"({"type":"inherit"})", {} },
        { "null is inherit", "null", R"({"type":"inherit"})", {} },
        { "a plain text inherit", "inherit", R"({"type":"inherit"})", {} },
        { "a plain text bearer has an empty token", "bearer", R"({"type":"bearer","token":""})", {} },
        { "an object without type is none", "{token: t}", R"({"type":"none"})", {} },
        { "type none", "{type: none}", R"({"type":"none"})", {} },
        { "types are case-sensitive", "{type: Bearer, token: t}", R"({"type":"none"})",
            { "auth type 'Bearer' is not supported — set to No Auth" } },
        { "basic", "{type: basic, username: u, password: p}", R"({"type":"basic","username":"u","password":"p"})", {} },
        { "digest", "{type: digest, username: u}", R"({"type":"digest","username":"u","password":""})", {} },
        { "api key in a header by default", "{type: apikey, key: k, value: v}",
            R"({"type":"apiKey","key":"k","value":"v","location":"header"})", {} },
        { "api key in the query", "{type: apikey, key: k, value: 1, placement: query}",
            R"({"type":"apiKey","key":"k","value":"1","location":"query"})", {} },
        { "aws without a profile", "{type: awsv4, accessKeyId: a, secretAccessKey: s, sessionToken: t}",
            R"({"type":"sigv4","accessKey":"a","secretKey":"s","sessionToken":"t","region":"","service":""})", {} },
        { "ntlm is not supported", "{type: ntlm, username: u}", R"({"type":"none"})",
            { "auth type 'ntlm' is not supported — set to No Auth" } },
        { "oauth2 client credentials ignore pkce",
            "{type: oauth2, flow: client_credentials, accessTokenUrl: 'https://id.test/token', credentials: {clientId: c, "
            "clientSecret: s}, scope: read, pkce: {method: plain}}",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"https://id.test/token","clientId":"c",)"
            R"("clientSecret":"s","scope":"read","redirectPort":8089,"usePkce":false,"accessToken":""})",
            {} },
        { "oauth2 authorization code on a loopback callback with another path",
            "{type: oauth2, flow: authorization_code, authorizationUrl: 'https://id.test/a', pkce: {}, callbackUrl: "
            "'http://127.0.0.1:9000/cb'}",
            R"({"type":"oauth2","grant":"authorizationCode","authUrl":"https://id.test/a","tokenUrl":"","clientId":"",)"
            R"("clientSecret":"","scope":"","redirectPort":9000,"usePkce":true,"accessToken":""})",
            { "oauth2 callback URL 'http://127.0.0.1:9000/cb': Quoll listens on /callback — register "
              "http://localhost:9000/callback with your provider" } },
        { "oauth2 with pkce switched off and the listener's own callback",
            "{type: oauth2, flow: authorization_code, pkce: {disabled: true, method: plain}, callbackUrl: "
            "'http://localhost:7000/callback'}",
            R"({"type":"oauth2","grant":"authorizationCode","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"",)"
            R"("scope":"","redirectPort":7000,"usePkce":false,"accessToken":""})",
            {} },
        { "oauth2 on a callback elsewhere",
            "{type: oauth2, flow: authorization_code, callbackUrl: 'https://app.example.test/cb', pkce: {method: plain}, "
            "credentials: {placement: basic_auth_header}, tokenConfig: {placement: {query: token}}}",
            R"({"type":"oauth2","grant":"authorizationCode","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"",)"
            R"("scope":"","redirectPort":8089,"usePkce":true,"accessToken":""})",
            { "oauth2: client credentials are sent in the token request body (Basic header authentication not supported)",
                "oauth2: the token is always sent as an Authorization header, not a query param",
                "oauth2: only the S256 PKCE challenge method is supported", loopback_warning } },
        { "oauth2 token placed in a header is no concern",
            "{type: oauth2, flow: client_credentials, tokenConfig: {placement: {header: Authorization}}, callbackUrl: ''}",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"",)"
            R"("scope":"","redirectPort":8089,"usePkce":false,"accessToken":""})",
            {} },
        { "oauth2 password flow is not supported", "{type: oauth2, flow: password, credentials: {clientId: c}}",
            R"({"type":"none"})", { "oauth2 flow 'password' is not supported — set to No Auth" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, since two rows would otherwise see the warnings left by earlier
        // ones.
        ImportReport report;
        // An empty auth text stands for a missing key and is passed on as a null pointer; the
        // Document made here is then just a placeholder. The row with the text null takes the
        // other route, a valid pointer to a YAML null, and both must give inherit.
        Document auth = c.auth.empty() ? Document() : yaml(c.auth);
        model::Auth mapped = auth_of(c.auth.empty() ? nullptr : &auth, "Req", report);
        EXPECT_EQ(codec::to_json_compact(mapped), c.expected);
        EXPECT_EQ(report.warnings, c.warnings);
    }
}

// Contrasts two kinds of warning within a single report: the unsupported flow is reported once
// however many requests use it, while the AWS profile warning, which names its request, is added
// at each call even when the text is identical.
TEST(OpenCollectionAuth, OnceWarningsStayOnceAndProfileWarningsRepeat)
{
    ImportReport report;
    Document password = yaml("{type: oauth2, flow: password}");
    Document aws = yaml("{type: awsv4, profileName: dev}");
    // Only the report matters here, so the mapped values are discarded. Three calls for the
    // password flow leave one warning and two calls for AWS leave two, which makes three in total.
    for (int i = 0; i < 3; ++i)
        (void)auth_of(&password, "Req", report);
    (void)auth_of(&aws, "<folder>", report);
    (void)auth_of(&aws, "<folder>", report);
    const std::string profile
        = "request '<folder>': AWS profile 'dev' is not used — Quoll signs with the keys stored on the request";
    EXPECT_EQ(report.warnings, (Warnings { "oauth2 flow 'password' is not supported — set to No Auth", profile, profile }));
}

// What is expected of one top-level node, in the order of the items.
struct ItemsShape {
    std::string name;
    Node::Kind kind;
    // Empty when the item gives no sequence number or one that isn't an integer.
    std::optional<int64_t> seq;
    // Direct children only.
    size_t children;
};

// Ten items give seven nodes. The bare 5 is dropped without a warning, and the items typed script
// and unknown are dropped with one. An item with an items list is a folder even without an info
// block, and type: folder wins over an http block beside it, as Defaults shows.
TEST(OpenCollectionItems, ItemsBecomeFoldersAndRequests)
{
    ImportReport report;
    // The seq values probe the integer check: -1 is accepted, 2.0 and the quoted '2' are not.
    // 9223372036854775807 is the largest int64_t and must survive exactly; a detour through double
    // would round it up to 2^63.
    Document items = yaml(R"yaml(
- 5
- {info: {name: '', type: folder}}
- {items: [{http: {url: a}}, {info: {type: script}}]}
- {info: {name: Numbered, seq: -1}, http: {url: b}}
- {info: {seq: 2.0}, graphql: {url: c}}
- {info: {seq: '2'}, grpc: {url: d}}
- {info: {type: folder, name: Defaults}, http: {url: e}}
- {info: {type: script}}
- {info: {seq: 9223372036854775807}, websocket: {url: f}}
- {type: script}
)yaml");
    Nodes nodes = nodes_from_items(items, report);
    // An explicitly empty folder name stays empty, while a folder with no name at all is called
    // Folder.
    const std::vector<ItemsShape> expected {
        { "", Node::Kind::Folder, std::nullopt, 0 },
        { "Folder", Node::Kind::Folder, std::nullopt, 1 },
        { "Untitled", Node::Kind::Request, -1, 0 },
        { "Untitled", Node::Kind::Request, std::nullopt, 0 },
        { "Untitled", Node::Kind::Request, std::nullopt, 0 },
        { "Defaults", Node::Kind::Folder, std::nullopt, 0 },
        { "Untitled", Node::Kind::Request, INT64_MAX, 0 },
    };
    // Fatal because the loop below uses one index for both lists; a surplus node would read past
    // the end of expected.
    ASSERT_EQ(nodes.size(), expected.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i].name, expected[i].name);
        EXPECT_EQ(nodes[i].kind, expected[i].kind);
        EXPECT_EQ(nodes[i].seq, expected[i].seq);
        EXPECT_EQ(nodes[i].children.size(), expected[i].children);
    }
    // Four requests at the top level plus the one nested in the second folder. The http block of
    // Defaults is not counted, because that item is a folder.
    EXPECT_EQ(count_requests(nodes), 5u);
    // Two items have the type script, one nested and one at the top, yet the warning appears once.
    // The last item writes its type outside info, where it isn't looked for, so it is reported as
    // unknown.
    EXPECT_EQ(report.warnings,
        (Warnings { "item type 'script' is not supported — skipped", "item type 'unknown' is not supported — skipped" }));
}

// Covers the two sources of a name: the document's own, trimmed, with a fallback, and the file
// name without its last extension.
TEST(OpenCollectionItems, NamesAndStems)
{
    EXPECT_EQ(request_name(yaml("info: {name: '  Get user  '}"), "x"), "Get user");
    // A name of nothing but spaces is empty after trimming and counts as missing.
    EXPECT_EQ(request_name(yaml("info: {name: '   '}"), "fallback"), "fallback");
    // A number isn't turned into text here, unlike the values of variables and query parameters.
    EXPECT_EQ(request_name(yaml("info: {name: 5}"), "fallback"), "fallback");
    EXPECT_EQ(file_stem("/c/get-user.YML"), "get-user");
    // Only the last extension goes, so archive.tar.yml keeps its .tar.
    EXPECT_EQ(file_stem("/c/archive.tar.yml"), "archive.tar");
    // A path that ends in a slash has no file name to take a stem from.
    EXPECT_EQ(file_stem("/c/"), "Untitled");
    // The bytes ff and fe never occur in valid UTF-8, so this stem can't be used as a name and is
    // replaced.
    EXPECT_EQ(file_stem(std::string("/c/\xff\xfe.yml")), "Untitled");
}

}
}
