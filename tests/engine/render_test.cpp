/*
 * Pins what render makes of a request spec: method, URL, headers and body text, all compared
 * exactly. The table rows supply a whole spec, or the headers, auth and body that the loop puts
 * into a fresh one, so rows can't affect each other. The last two tests render nothing: they check
 * how looks_textual judges a content type and how redact_for_script filters a variable map.
 */
#include "engine/render.h"

#include "engine/script/script_variables.h"
#include "engine/textual.h"

#include <gtest/gtest.h>

namespace quoll::engine {
namespace {

model::HttpRequestSpec request(std::string method, std::string url)
{
    model::HttpRequestSpec spec;
    spec.method = std::move(method);
    spec.url = std::move(url);
    return spec;
}

TEST(Render, UrlMethodAndQuery)
{
    struct Case {
        const char* name;
        model::HttpRequestSpec spec;
        std::string method;
        std::string url;
    };
    auto with_rows = request("get", "https://h/p?x=1");
    // The URL already has a query, so the surviving row joins it with "&" and gives ?x=1&y=a%20b.
    // The disabled row and the row with a blank key are both dropped.
    with_rows.query = { { "y", "a b", true }, { "off", "1", false }, { "", "no key", true } };
    auto api_key = request("post", "https://h/p");
    api_key.query = { { "q", "1", true } };
    // The "&" in the value must be escaped to s%26t, or it would split the pair in two. The key
    // follows the query rows.
    api_key.auth = model::ApiKeyAuth { "key", "s&t", "", false, model::ApiKeyLocation::Query };
    auto substituted = request("patch", "{{base}}/users/{{id}}");
    substituted.vars = { { "base", "https://api.test" }, { "id", "7" } };
    // Methods come out in upper case however they were typed. With no pairs to add, even a
    // dangling "?" stays as it was.
    const Case cases[] = {
        { "rows appended with %20", with_rows, "GET", "https://h/p?x=1&y=a%20b" },
        { "api key last", api_key, "POST", "https://h/p?q=1&key=s%26t" },
        { "variables substituted", substituted, "PATCH", "https://api.test/users/7" },
        { "no pairs leaves the URL alone", request("Delete", "https://h/p?"), "DELETE", "https://h/p?" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rendered = render(c.spec);
        EXPECT_EQ(rendered.method, c.method);
        EXPECT_EQ(rendered.url, c.url);
    }
}

TEST(Render, HeadersAndBody)
{
    struct Case {
        const char* name;
        model::KeyValues headers;
        model::Auth auth;
        model::RequestBody body;
        model::KeyValues expected_headers;
        std::string expected_body;
    };
    // Header order counts in the comparison: the user's enabled rows, then the auth header, then
    // the body's content type. A user's content-type in any letter case suppresses the body's own,
    // as the first row shows with lower case.
    const Case cases[] = {
        { "raw content type hidden by the user's header", { { "content-type", "application/json", true } },
            model::NoAuth {}, model::RawBody { "{}", "text/plain" },
            { { "content-type", "application/json", true } }, "{}" },
        { "raw content type added last", { { "X-A", "1", true }, { "X-Off", "1", false } },
            model::BearerAuth { "t", "", false }, model::RawBody { "hi", "text/plain" },
            { { "X-A", "1", true }, { "Authorization", "Bearer t", true }, { "Content-Type", "text/plain", true } },
            "hi" },
        { "form uses %20", {}, model::NoAuth {},
            model::FormUrlencodedBody { { { "a b", "c&d", true }, { "x", "1", false } } },
            { { "Content-Type", "application/x-www-form-urlencoded", true } }, "a%20b=c%26d" },
        { "graphql", {}, model::NoAuth {}, model::GraphQlBody { "{ a }", "" },
            { { "Content-Type", "application/json", true } }, "{\"query\":\"{ a }\"}" },
        { "multipart shows nothing", {}, model::NoAuth {}, model::MultipartBody { { model::MultipartText { "a", "1" } } },
            {}, "" },
        { "file shows nothing", {}, model::ApiKeyAuth { "X-Key", "k", "", false, model::ApiKeyLocation::Header },
            model::FileBody { "/etc/hostname", "" }, { { "X-Key", "k", true } }, "" },
        { "digest and sigv4 add nothing", {}, model::DigestAuth { "u", "p", "", false }, model::NoBody {}, {}, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spec = request("post", "https://h/");
        spec.headers = c.headers;
        spec.auth = c.auth;
        spec.body = c.body;
        auto rendered = render(spec);
        EXPECT_EQ(rendered.headers, c.expected_headers);
        EXPECT_EQ(rendered.body, c.expected_body);
    }
}

TEST(LooksTextual, ContentTypes)
{
    // Letter case and parameters after ";" don't matter. SVG counts as text although it is an
    // image type, and a missing content type does not.
    EXPECT_TRUE(looks_textual("Application/JSON"));
    EXPECT_TRUE(looks_textual("text/html; charset=utf-8"));
    EXPECT_TRUE(looks_textual("image/svg+xml"));
    EXPECT_FALSE(looks_textual("image/png"));
    EXPECT_FALSE(looks_textual(std::nullopt));
}

TEST(RedactForScript, SecretsLeftOutOnlyWhenWithholding)
{
    std::map<std::string, std::string> vars { { "a", "1" }, { "token", "s" } };
    // A secret is removed by name, key and value together, rather than blanked. Both the flag and
    // a matching name are needed.
    EXPECT_EQ(redact_for_script(vars, { "token" }, true), (std::map<std::string, std::string> { { "a", "1" } }));
    EXPECT_EQ(redact_for_script(vars, { "token" }, false), vars);
    EXPECT_EQ(redact_for_script(vars, {}, true), vars);
}

}
}
