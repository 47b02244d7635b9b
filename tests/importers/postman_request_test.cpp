// How one Postman item becomes a request: URL and query, headers, every body
// mode, every authentication kind with the OAuth 2.0 options, and scripts.

#include "codec/codec.h"
#include "importers/postman_collection_internal.h"

#include <gtest/gtest.h>

namespace quoll::importer {
namespace {

// Pairs the request with its warnings and leaves the report's counters out.
struct Built {
    store::StoredRequest request;
    std::vector<std::string> warnings;
};

// Runs a single item through build_request, with no workspace and no secret store. Credentials
// therefore appear in plain text in the results below. The fresh report on each call keeps
// warnings from leaking between cases.
static Built build(std::string_view item_json)
{
    ImportReport report;
    auto request = build_request(Document::parse(item_json), report);
    return { std::move(request), std::move(report.warnings) };
}

// method, url, query, headers and body as compact JSON, for one comparison per case.
static std::string request_line(const store::StoredRequest& request)
{
    // Name, id, authentication and scripts are left out; they are checked on their own, since the
    // id is not known beforehand and the rest would clutter each expected line.
    return request.method + " " + request.url + " query=" + codec::to_json_compact(request.query)
        + " headers=" + codec::to_json_compact(request.headers) + " body=" + codec::to_json_compact(request.body);
}

// The first case shows how a raw query is cut. "/a?b=1&&c&d=e=f&x=%20" is split at the question
// mark, then at each "&". The empty piece between the two "&" is dropped, "c" gets an empty value,
// "d" is split at its first "=" only and keeps "e=f", and "%20" stays encoded.
TEST(PostmanRequest, UrlQueryHeadersAndBodies)
{
    // Leaving out the warnings member means an empty list, so those cases also assert that nothing
    // was warned about.
    struct Case {
        const char* name;
        const char* item;
        std::string expected;
        std::vector<std::string> warnings;
    };
    // Without a raw URL, host parts are joined with dots and path parts with slashes; the number 3
    // is no text and is dropped, giving "api.internal/users/list". An explicit query list replaces
    // the raw query instead of adding to it. A header value that is not text becomes empty.
    // Language names are case-sensitive, so "JSON" gives no content type. Object variables of a
    // GraphQL body are written out with sorted keys and two-space indents, while text variables
    // pass unchanged.
    const Case cases[] = {
        { "raw URL split at the first question mark, nothing decoded",
            R"({"request":{"method":"get","url":{"raw":"/a?b=1&&c&d=e=f&x=%20"}}})",
            R"(GET /a query=[{"key":"b","value":"1","enabled":true},{"key":"c","value":"","enabled":true},{"key":"d","value":"e=f","enabled":true},{"key":"x","value":"%20","enabled":true}] headers=[] body={"kind":"none"})" },
        { "host and path without raw",
            R"({"request":{"url":{"host":["api","internal"],"path":["users",3,"list"]}}})",
            R"(GET api.internal/users/list query=[] headers=[] body={"kind":"none"})" },
        { "query list wins over the raw query; disabled only as a boolean",
            R"({"request":{"url":{"raw":"https://h/p?ignored=1","query":[{"key":"a","value":"1","disabled":true},{"key":"b","disabled":"yes"},{"value":"no key"}]}}})",
            R"(GET https://h/p query=[{"key":"a","value":"1","enabled":false},{"key":"b","value":"","enabled":true}] headers=[] body={"kind":"none"})" },
        { "request given as text keeps the query in the URL",
            R"({"request":"https://h/p?q=1"})",
            R"(GET https://h/p?q=1 query=[] headers=[] body={"kind":"none"})" },
        { "headers need a text key",
            R"({"request":{"method":"POST","url":"https://h","header":[{"key":"A","value":"1"},{"key":"B","value":2,"disabled":true},{"key":3}]}})",
            R"(POST https://h query=[] headers=[{"key":"A","value":"1","enabled":true},{"key":"B","value":"","enabled":false}] body={"kind":"none"})" },
        { "raw body with its language",
            R"({"request":{"url":"u","body":{"mode":"raw","raw":"{}","options":{"raw":{"language":"json"}}}}})",
            R"(GET u query=[] headers=[] body={"kind":"raw","content":"{}","contentType":"application/json"})" },
        { "raw body with an unknown language",
            R"({"request":{"url":"u","body":{"mode":"raw","raw":"x","options":{"raw":{"language":"JSON"}}}}})",
            R"(GET u query=[] headers=[] body={"kind":"raw","content":"x","contentType":""})" },
        { "urlencoded",
            R"({"request":{"url":"u","body":{"mode":"urlencoded","urlencoded":[{"key":"a","value":"1","disabled":true}]}}})",
            R"(GET u query=[] headers=[] body={"kind":"formUrlencoded","fields":[{"key":"a","value":"1","enabled":false}]})" },
        { "form data keeps disabled parts and names the uploaded file",
            R"({"name":"Upload","request":{"url":"u","body":{"mode":"formdata","formdata":[{"key":"t","value":"v","disabled":true},{"key":"f","type":"file","src":"/home/me/photo.png"},{"key":"g","type":"file"},{"value":"no key"}]}}})",
            R"(GET u query=[] headers=[] body={"kind":"multipart","fields":[{"kind":"text","key":"t","value":"v"},{"kind":"file","key":"f","path":"/home/me/photo.png","contentType":""},{"kind":"file","key":"g","path":"","contentType":""}]})",
            { "request 'Upload': the local file '/home/me/photo.png' is uploaded when the request is sent — check it before sending" } },
        { "file body",
            R"({"name":"Put file","request":{"url":"u","body":{"mode":"file","file":{"src":"/etc/hosts"}}}})",
            R"(GET u query=[] headers=[] body={"kind":"file","path":"/etc/hosts","contentType":""})",
            { "request 'Put file': the local file '/etc/hosts' is uploaded when the request is sent — check it before sending" } },
        { "graphql with object variables as indented JSON",
            R"({"request":{"url":"u","body":{"mode":"graphql","graphql":{"query":"{ me }","variables":{"b":1,"a":true}}}}})",
            R"(GET u query=[] headers=[] body={"kind":"graphql","query":"{ me }","variables":"{\n  \"a\": true,\n  \"b\": 1\n}"})" },
        { "graphql with text variables",
            R"({"request":{"url":"u","body":{"mode":"graphql","graphql":{"query":"q","variables":"{\"x\":1}"}}}})",
            R"(GET u query=[] headers=[] body={"kind":"graphql","query":"q","variables":"{\"x\":1}"})" },
        { "unsupported mode",
            R"({"name":"Odd","request":{"url":"u","body":{"mode":"binary"}}})",
            R"(GET u query=[] headers=[] body={"kind":"none"})",
            { "request 'Odd': body mode 'binary' not supported, skipped" } },
        { "mode that is no text",
            R"({"request":{"url":"u","body":{"mode":1,"raw":"x"}}})",
            R"(GET u query=[] headers=[] body={"kind":"none"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = build(c.item);
        EXPECT_EQ(request_line(built.request), c.expected);
        // A local file path leads to a warning because sending the request would upload that file.
        // The file part without a path, "g" in the form data case, is kept but causes none.
        EXPECT_EQ(built.warnings, c.warnings);
        // The protocol and an id are set whatever the item holds, even when its body is skipped.
        EXPECT_EQ(built.request.protocol, "http");
        EXPECT_EQ(built.request.id.size(), 36u);
    }
}

// Absent and null both mean inherit, but an object without a type means no authentication. Kinds
// and grants that are not supported also become no authentication, with a warning, rather than
// falling back to the parent's settings.
TEST(PostmanRequest, AuthenticationKinds)
{
    // Each case holds only the auth member; the loop below wraps it in a whole item named "Item",
    // the name that some of the warnings quote.
    struct Case {
        const char* name;
        const char* auth; // the request's "auth" member, or empty for none
        std::string expected;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        { "absent", "", R"({"type":"inherit"})" },
        { "null, as exports write inherit", "null", R"({"type":"inherit"})" },
        { "no type", "{}", R"({"type":"none"})" },
        { "noauth", R"({"type":"noauth"})", R"({"type":"none"})" },
        { "basic", R"({"type":"basic","basic":[{"key":"password","value":"pw"},{"key":"username","value":"ann"},{"key":"username","value":"bob"}]})",
            R"({"type":"basic","username":"ann","password":"pw"})" },
        { "basic in the object shape of format 2.0", R"({"type":"basic","basic":{"username":"ann","password":7}})",
            R"({"type":"basic","username":"ann","password":"7"})" },
        { "bearer in the object shape", R"({"type":"bearer","bearer":{"token":"t"}})", R"({"type":"bearer","token":"t"})" },
        { "api key in the object shape", R"({"type":"apikey","apikey":{"key":"k","value":"v","in":"query"}})",
            R"({"type":"apiKey","key":"k","value":"v","location":"query"})" },
        { "oauth2 in the object shape", R"({"type":"oauth2","oauth2":{"grant_type":"client_credentials","accessTokenUrl":"https://id/token","clientId":"app"}})",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"https://id/token","clientId":"app","clientSecret":"","scope":"","redirectPort":8089,"usePkce":false,"accessToken":""})" },
        { "settings in neither shape are named", R"({"type":"basic","basic":"ann:pw"})", R"({"type":"basic","username":"","password":""})",
            { "'Item': the basic auth settings are in a form that cannot be read — set the credentials by hand" } },
        { "list entries without a key are named too", R"({"type":"bearer","bearer":[["token","t"]]})", R"({"type":"bearer","token":""})",
            { "'Item': the bearer auth settings are in a form that cannot be read — set the credentials by hand" } },
        { "bearer with a number", R"({"type":"bearer","bearer":[{"key":"token","value":42}]})",
            R"({"type":"bearer","token":"42"})" },
        { "api key in the query", R"({"type":"apikey","apikey":[{"key":"key","value":"k"},{"key":"value","value":"v"},{"key":"in","value":"query"}]})",
            R"({"type":"apiKey","key":"k","value":"v","location":"query"})" },
        { "api key elsewhere goes in a header", R"({"type":"apikey","apikey":[{"key":"key","value":"k"},{"key":"in","value":"cookie"}]})",
            R"({"type":"apiKey","key":"k","value":"","location":"header"})" },
        { "digest is not offered", R"({"type":"digest","digest":[]})", R"({"type":"none"})",
            { "auth type 'digest' not supported — set to No Auth" } },
        { "oauth2 implicit grant", R"({"type":"oauth2","oauth2":[{"key":"grant_type","value":"implicit"},{"key":"redirect_uri","value":"https://x/cb"}]})",
            R"({"type":"none"})", { "oauth2 grant 'implicit' not supported — set to No Auth" } },
        { "oauth2 defaults", R"({"type":"oauth2","oauth2":[]})",
            R"({"type":"oauth2","grant":"authorizationCode","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","redirectPort":8089,"usePkce":false,"accessToken":""})" },
        { "oauth2 client credentials with every option warned",
            R"({"type":"oauth2","oauth2":[{"key":"grant_type","value":"client_credentials"},{"key":"accessTokenUrl","value":"https://id/token"},{"key":"authUrl","value":"https://id/auth"},{"key":"clientId","value":"app"},{"key":"clientSecret","value":"s3"},{"key":"scope","value":"a b"},{"key":"redirect_uri","value":"http://127.0.0.1/cb"},{"key":"addTokenTo","value":"queryParams"},{"key":"client_authentication","value":"header"},{"key":"challengeAlgorithm","value":"plain"},{"key":"accessToken","value":"tok"}]})",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"https://id/auth","tokenUrl":"https://id/token","clientId":"app","clientSecret":"s3","scope":"a b","redirectPort":80,"usePkce":false,"accessToken":""})",
            { "oauth2 redirect URI 'http://127.0.0.1/cb': Quoll listens on /callback — register http://localhost:80/callback with your provider",
                "oauth2: token is always sent as an Authorization header, not a query param",
                "oauth2: client credentials are sent in the token request body (Basic header authentication not supported)",
                "oauth2: only the S256 PKCE challenge method is supported" } },
        { "oauth2 PKCE on a loopback port",
            R"({"type":"oauth2","oauth2":[{"key":"grant_type","value":"authorization_code_with_pkce"},{"key":"redirect_uri","value":"http://localhost:9000/callback"}]})",
            R"({"type":"oauth2","grant":"authorizationCode","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","redirectPort":9000,"usePkce":true,"accessToken":""})" },
        { "oauth2 redirect to another host",
            R"({"type":"oauth2","oauth2":[{"key":"grant_type","value":"authorization_code"},{"key":"redirect_uri","value":"https://app.example/callback"}]})",
            R"({"type":"oauth2","grant":"authorizationCode","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","redirectPort":8089,"usePkce":false,"accessToken":""})",
            { "oauth2 redirect URI 'https://app.example/callback' is not a loopback URL — using http://localhost:8089/callback (register it with your provider)" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tests the first character, so empty text adds no member while "null" adds a real null.
        // For "{}" the item becomes {"name":"Item","request":{"url":"u","auth":{}}}; the final two
        // braces close the request and the item. The std::string wrappers are needed because two C
        // strings cannot be added.
        std::string item = std::string(R"({"name":"Item","request":{"url":"u")") + (*c.auth ? std::string(R"(,"auth":)") + c.auth : "") + "}}";
        auto built = build(item);
        EXPECT_EQ(codec::to_json_compact(built.request.auth), c.expected);
        // Order counts here too. The case with four warnings expects the redirect first, then
        // token placement, client authentication and the challenge method.
        EXPECT_EQ(built.warnings, c.warnings);
    }
}

TEST(PostmanRequest, ScriptsAreCopiedUnchanged)
{
    // Covers the rules for combining events. Lines of a list are joined with a newline and the
    // number 7 is dropped. The script may also be one plain text. Of two "test" events the later
    // replaces the earlier instead of being appended, so "old();" is gone. Events with an unknown
    // "listen" value are ignored.
    auto built = build(R"({"request":"u","event":[
        {"listen":"prerequest","script":{"exec":["first();",7,"pm.environment.set('a', 1);"]}},
        {"listen":"test","script":{"exec":["old();"]}},
        {"listen":"test","script":{"exec":"pm.test('ok', () => {});"}},
        {"listen":"other","script":{"exec":["ignored();"]}}]})");
    EXPECT_EQ(built.request.pre_script, "first();\npm.environment.set('a', 1);");
    EXPECT_EQ(built.request.post_script, "pm.test('ok', () => {});");
    // A request given as plain text has no place for an auth member, so it inherits.
    EXPECT_TRUE(std::holds_alternative<model::InheritAuth>(built.request.auth));
}

TEST(PostmanRequest, NamesMethodsAndVariables)
{
    // A name that is not text counts as missing. The empty request object next to it is still
    // enough to build from.
    EXPECT_EQ(build(R"({"name":5,"request":{}})").request.name, "Untitled");
    EXPECT_EQ(build(R"({"request":{"method":"patch"}})").request.method, "PATCH");
    // A null request is accepted too and falls back to the default method.
    EXPECT_EQ(build(R"({"request":null})").request.method, "GET");

    // As with queries, only a boolean disables an entry, so "d" with the text "true" stays
    // enabled. An entry without a key is dropped, one without a value is kept with an empty value.
    auto variables = parse_variables(Document::parse(R"([
        {"key":"n","value":5},{"key":"t","value":true,"disabled":true},{"key":"s","value":"pw","type":"secret"},
        {"key":"none"},{"value":"no key"},{"key":"d","value":"x","disabled":"true"}])"));
    std::vector<std::string> shown;
    for (const auto& variable : variables)
        shown.push_back(variable.key + "=" + variable.value + (variable.enabled ? "" : " off") + (variable.secret ? " secret" : ""));
    // The secret's value "pw" is still present at this stage: parsing only marks the variable as
    // secret and is given no store to move the value into.
    EXPECT_EQ(shown, (std::vector<std::string> { "n=5", "t=true off", "s=pw secret", "none=", "d=x" }));

    // Counts 4. The first entry counts although its request is just a number, the nested lists add
    // two, and the entry with only a name adds none. In the last one "item" is an object and not a
    // list, so it is taken as a request and not as a folder.
    EXPECT_EQ(count_requests(Document::parse(R"([{"request":1},{"item":[{"request":{}},{"item":[{"request":"u"}]}]},{"name":"neither"},{"item":{},"request":"u"}])")), 4u);
}

}
}
