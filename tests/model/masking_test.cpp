// Masking rules: sensitive header names, Set-Cookie values, URLs (the
// API-key query pair, checked against Node's URL and URLSearchParams) and
// request bodies.
#include "model/masking.h"
#include "node_oracle.h"

#include <gtest/gtest.h>

using namespace quoll::model;
using quoll::model::testing::run_node;
using quoll::scrub::Scrubber;

TEST(SensitiveHeader, ExactNamesInAnyAsciiCase)
{
    const struct {
        const char* name;
        bool sensitive;
    } cases[] = {
        { "Authorization", true },
        { "AUTHORIZATION", true },
        { "proxy-Authorization", true },
        { "cookie", true },
        { "Set-Cookie", true },
        { "api-key", true },
        { "x-Api-Key", true },
        { "X-Auth-Token", true },
        { "X-AMZ-SECURITY-TOKEN", true },
        { " authorization", false },
        { "authorization ", false },
        { "authorizations", false },
        { "x-api-key2", false },
        { "x-amz-security", false },
        { "content-type", false },
        { "", false },
        // U+0130 lowers to "i" only under full Unicode case mapping.
        { "AUTHOR\xC4\xB0ZATION", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_sensitive_header(c.name), c.sensitive);
    }
}

TEST(RedactHeaders, MasksNonEmptySensitiveValuesOnly)
{
    const KeyValues headers = {
        { "Authorization", "Bearer abc", true },
        { "Cookie", "", true },
        { "X-Trace", "Bearer abc", true },
        { "x-api-key", "k", false },
    };
    const KeyValues expected = {
        { "Authorization", "***", true },
        { "Cookie", "", true },
        { "X-Trace", "Bearer abc", true },
        { "x-api-key", "***", false },
    };
    EXPECT_EQ(redact_headers(headers), expected);
}

TEST(MaskSetCookie, ValueMaskedNameAndAttributesKept)
{
    const struct {
        const char* header;
        const char* expected;
    } cases[] = {
        { "sid=abc; Path=/; HttpOnly", "sid=***; Path=/; HttpOnly" },
        { "sid=abc", "sid=***" },
        { "sid=abc   ; Path=/", "sid=***; Path=/" },
        { " sid =abc;x", " sid =***;x" },
        { "a=b=c; Secure", "a=***; Secure" },
        { "=abc", "=***" },
        { "sid=; Path=/", "sid=; Path=/" },
        { "sid=   ; Path=/", "sid=   ; Path=/" },
        { "sid=\t", "sid=\t" },
        { "", "***" },
        { "novalue; sid=abc", "***" },
        { ";sid=abc", "***" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(mask_set_cookie(c.header), c.expected);
    }
}

TEST(MaskUrl, ApiKeyPairAgainstNodeUrlSearchParams)
{
    // Node's URL and URLSearchParams implement the same standard: the pairs of
    // the name are masked and written back through `search`.
    const std::vector<std::string> urls = {
        "https://h.test/p?key=abc&other=1",
        "https://h.test/?key=a&x=1&key=b",
        "https://h.test/?flag&key=a",
        "https://h.test/?q=a%20b&key=c#frag",
        "HTTP://Ex.COM:80/a/./b/../c?flag&key=x%2By&q=a+b#f",
        "https://h.test/?key=%E2%82%AC&n=%FF",
        "https://h.test/?",
        "https://h.test/?&&key=1&&",
        "https://user:pw@h.test:8443/?key=1&key=2",
        "wss://h.test/?key=~!'()*&v=~!'()*",
        "https://h.test/?k%65y=1",
        "http://[0:0::1]/?key=1",
        "https://h.test/?KEY=1&Key=2&key=3",
        "https://h.test/?key=a=b=c",
        "https://h.test/?caf\xC3\xA9=\xC3\xBC&key=\xC3\xBC",
        "mailto:ann@h.test?key=1",
    };
    nlohmann::json expected = run_node(R"(
        console.log(JSON.stringify(input.map(text => {
            const url = new URL(text);
            if (!url.href.split('#')[0].includes('?')) return text;
            // No pair, nothing to mask: the query's "?" stays.
            if ([...new URLSearchParams(url.search)].length === 0) return url.href;
            const masked = new URLSearchParams();
            for (const [name, value] of new URLSearchParams(url.search))
                masked.append(name, name === 'key' ? '***' : value);
            url.search = masked.toString();
            return url.href;
        })));
    )",
        urls);
    ASSERT_EQ(expected.size(), urls.size());
    Scrubber no_secrets(std::vector<std::string> {});
    for (size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        EXPECT_EQ(mask_url(urls[i], no_secrets, "key"), expected[i].get<std::string>());
    }
}

TEST(MaskUrl, ScrubbingAndWhenTheUrlIsLeftAsWritten)
{
    const Scrubber scrubber { "s3cr3t-value", "pa$$ w/rd" };
    const struct {
        const char* name;
        const char* url;
        std::optional<std::string_view> key_name;
        const char* expected;
    } cases[] = {
        { "name differs in case", "https://h.test/?key=abc", "Key", "https://h.test/?key=abc" },
        { "no name: nothing parsed", "HTTPS://H.TEST:443/?key=abc&flag", std::nullopt, "HTTPS://H.TEST:443/?key=abc&flag" },
        { "no query: text kept", "HTTPS://H.TEST:443/a/../b", "key", "HTTPS://H.TEST:443/a/../b" },
        { "variable reference: not parsed", "{{base}}/x?key=abc&q=a%20b", "key", "{{base}}/x?key=abc&q=a%20b" },
        { "secret in the path, no name", "https://h.test/s3cr3t-value/x", std::nullopt, "https://h.test/***/x" },
        { "secret in the path, with name", "https://h.test/s3cr3t-value/x?key=1", "key", "https://h.test/***/x?key=***" },
        { "secret percent-encoded in lower case", "https://h.test/?a=pa%24%24%20w%2frd", std::nullopt, "https://h.test/?a=***" },
        { "secret in the user information", "https://ann:s3cr3t-value@h.test/", std::nullopt, "https://ann:***@h.test/" },
        { "secret in another pair", "https://h.test/?a=s3cr3t-value&key=1", "key", "https://h.test/?a=***&key=***" },
        // Decoding the pairs must not bring back what the scrubber missed.
        { "secret behind a partial escape", "https://h.test/?a=%733cr3t-value&key=1", "key", "https://h.test/?a=***&key=***" },
        { "secret behind an escape in a name", "https://h.test/?%733cr3t-value=1&key=1", "key", "https://h.test/?***=1&key=***" },
        { "secret behind an escape in the host", "https://%733cr3t-value.test/?key=1", "key", "https://***.test/?key=***" },
        { "secret behind an escape, no name", "https://h.test/?a=%733cr3t-value", std::nullopt, "https://h.test/?a=%733cr3t-value" },
        // A query without pairs has nothing to mask and keeps its "?".
        { "empty query kept", "http://h.test/?", "key", "http://h.test/?" },
        { "query of separators kept", "http://h.test/?&", "key", "http://h.test/?&" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mask_url(c.url, scrubber, c.key_name), c.expected);
    }
}

TEST(MaskBody, ScrubsValuesNeverKeysPathsOrTypes)
{
    const std::string secret = "s3cr3t-value";
    const Scrubber scrubber { secret };
    const struct {
        const char* name;
        RequestBody body;
        RequestBody expected;
    } cases[] = {
        { "none", NoBody {}, NoBody {} },
        { "raw", RawBody { "{\"p\":\"" + secret + "\"}", "application/" + secret }, RawBody { "{\"p\":\"***\"}", "application/" + secret } },
        { "form: values only",
            FormUrlencodedBody { { { secret, "x" + secret, true }, { "b", secret, false } } },
            FormUrlencodedBody { { { secret, "x***", true }, { "b", "***", false } } } },
        { "multipart: text values, never file parts",
            MultipartBody { { MultipartText { secret, secret }, MultipartFile { secret, "/tmp/" + secret, secret } } },
            MultipartBody { { MultipartText { secret, "***" }, MultipartFile { secret, "/tmp/" + secret, secret } } } },
        { "file", FileBody { "/tmp/" + secret, secret }, FileBody { "/tmp/" + secret, secret } },
        { "graphql", GraphQlBody { "{ q(t: \"" + secret + "\") }", "{\"t\":\"" + secret + "\"}" },
            GraphQlBody { "{ q(t: \"***\") }", "{\"t\":\"***\"}" } },
    };
    const Scrubber no_secrets(std::vector<std::string> {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mask_body(c.body, scrubber), c.expected);
        EXPECT_EQ(mask_body(c.body, no_secrets), c.body);
    }
}
