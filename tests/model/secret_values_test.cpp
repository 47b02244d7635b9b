// Secret value sets: which texts of a request seed the scrubber, in which
// order, and the API-key names that say which query pair or header to mask.
#include "model/secret_values.h"

#include <gtest/gtest.h>

using namespace quoll::model;

static HttpRequestSpec spec_with(std::vector<std::string> secret_vars, std::map<std::string, std::string> vars)
{
    HttpRequestSpec spec;
    spec.method = "GET";
    spec.url = "https://h.test/";
    spec.secret_vars = std::move(secret_vars);
    spec.vars = std::move(vars);
    return spec;
}

TEST(SecretValues, LookupOrderAndDistinctValues)
{
    const struct {
        const char* name;
        std::vector<std::string> secret_vars;
        std::map<std::string, std::string> vars;
        std::vector<std::string> expected;
    } cases[] = {
        { "empty value skipped", { "a", "b" }, { { "a", "x" }, { "b", "" } }, { "x" } },
        { "missing name skipped", { "a", "gone" }, { { "a", "x" } }, { "x" } },
        { "no secret names", {}, { { "a", "x" } }, {} },
        { "names differ in case", { "A" }, { { "a", "x" } }, {} },
        { "equal values not adjacent after sorting", { "a", "b", "c" }, { { "a", "abc" }, { "b", "xyz" }, { "c", "abc" } },
            { "abc", "xyz" } },
        { "longest first", { "a", "b", "c" }, { { "a", "pw" }, { "b", "longpassword" }, { "c", "pw" } },
            { "longpassword", "pw" } },
        { "12 before 8", { "short", "long" }, { { "short", "8chars!!" }, { "long", "twelve chars" } },
            { "twelve chars", "8chars!!" } },
        { "equal lengths keep list order", { "b", "a" }, { { "a", "aaaa" }, { "b", "bbbb" } }, { "bbbb", "aaaa" } },
        { "name listed twice gives one value", { "a", "a" }, { { "a", "same" } }, { "same" } },
        { "length in bytes, not characters", { "a", "b" }, { { "a", "abcd" }, { "b", "\xC3\xA9\xC3\xA9\xC3\xA9" } },
            { "\xC3\xA9\xC3\xA9\xC3\xA9", "abcd" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(secret_values(spec_with(c.secret_vars, c.vars)), c.expected);
    }
}

// Stands in for the variables module: substitutes "{{name}}" from the request's
// own vars in the bearer token and fills a basic password from a store.
static HttpRequestSpec substitute_like_resolution(HttpRequestSpec spec)
{
    if (auto* bearer = std::get_if<BearerAuth>(&spec.auth); bearer && bearer->token == "{{tok}}")
        bearer->token = spec.vars.at("tok");
    if (auto* basic = std::get_if<BasicAuth>(&spec.auth); basic && basic->password_ref == "ref-1")
        basic->password = "from-the-store";
    return spec;
}

TEST(CredentialValues, SecretValuesThenTheSubstitutedCredentials)
{
    const struct {
        const char* name;
        std::vector<std::string> secret_vars;
        Auth auth;
        std::vector<std::string> expected;
    } cases[] = {
        { "none", {}, NoAuth {}, {} },
        { "inherit", {}, InheritAuth {}, {} },
        { "bearer through a variable", {}, BearerAuth { .token = "{{tok}}" }, { "tok-value" } },
        { "basic with user name", {}, BasicAuth { .username = "ann", .password = "pw1" }, { "pw1", "ann:pw1" } },
        { "basic without user name", {}, BasicAuth { .password = "pw1" }, { "pw1", ":pw1" } },
        { "basic without password", {}, BasicAuth { .username = "ann" }, {} },
        { "basic password from the store", {}, BasicAuth { .username = "ann", .password_ref = "ref-1" },
            { "from-the-store", "ann:from-the-store" } },
        { "digest", {}, DigestAuth { .username = "u", .password = "p" }, { "p", "u:p" } },
        { "api key", {}, ApiKeyAuth { .key = "k", .value = "kv" }, { "kv" } },
        { "sigv4 without session token", {}, SigV4Auth { .access_key = "AKID", .secret_key = "sk" }, { "sk" } },
        { "sigv4 with session token", {}, SigV4Auth { .access_key = "AKID", .secret_key = "sk", .session_token = "st" },
            { "sk", "st" } },
        { "oauth2", {}, OAuth2Auth { .client_id = "id", .client_secret = "cs", .access_token = "at" }, { "cs", "at" } },
        { "secret variables first, a credential equal to one stands twice", { "tok" }, BearerAuth { .token = "{{tok}}" },
            { "tok-value", "tok-value" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequestSpec spec = spec_with(c.secret_vars, { { "tok", "tok-value" } });
        spec.auth = c.auth;
        EXPECT_EQ(credential_values(spec, substitute_like_resolution), c.expected);
    }
}

TEST(CredentialValues, WithoutSubstitutionTheAuthenticationIsReadAsWritten)
{
    HttpRequestSpec spec = spec_with({}, {});
    spec.auth = BearerAuth { .token = "literal-token" };
    EXPECT_EQ(credential_values(spec, {}), std::vector<std::string> { "literal-token" });
}

TEST(ApiKeyNames, OnlyANonEmptyKeyAtItsLocation)
{
    const struct {
        const char* name;
        Auth auth;
        std::optional<std::string> query;
        std::optional<std::string> header;
    } cases[] = {
        { "query", ApiKeyAuth { .key = "key", .location = ApiKeyLocation::Query }, "key", std::nullopt },
        { "header", ApiKeyAuth { .key = "X-Key", .location = ApiKeyLocation::Header }, std::nullopt, "X-Key" },
        { "empty key in the query", ApiKeyAuth { .location = ApiKeyLocation::Query }, std::nullopt, std::nullopt },
        { "empty key in a header", ApiKeyAuth { .location = ApiKeyLocation::Header }, std::nullopt, std::nullopt },
        { "another scheme", BearerAuth { .token = "t" }, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequestSpec spec = spec_with({}, {});
        spec.auth = c.auth;
        EXPECT_EQ(api_key_query_name(spec), c.query);
        EXPECT_EQ(api_key_header_name(spec), c.header);
    }
}
