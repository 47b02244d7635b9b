// The OAuth 2.0 command records: the configuration the token commands read
// from their "config" argument, and the token state they answer with.
#include "model/oauth2.h"
#include "model/request_arguments.h"

#include "read_cases.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using namespace quoll::model;
using namespace quoll::model::testing;

TEST(OAuth2Config, ReadsFromTheConfigArgument)
{
    struct Case {
        const char* name;
        const char* arguments;
        std::optional<OAuth2Config> expected;
        const char* error = nullptr;
    };
    OAuth2Config full { OAuth2Grant::AuthorizationCode, "https://a/auth", "https://a/token", "id", "cs", "csr", "openid", 9000, true };
    const Case cases[] = {
        { "empty object", R"({"config":{}})", OAuth2Config {} },
        { "keys it does not define are ignored", R"({"config":{"secret":true,"accessToken":"at","tokenRef":"tr","type":"oauth2"}})", OAuth2Config {} },
        { "every key",
            R"({"config":{"grant":"authorizationCode","authUrl":"https://a/auth","tokenUrl":"https://a/token","clientId":"id","clientSecret":"cs","clientSecretRef":"csr","scope":"openid","redirectPort":9000,"usePkce":true}})",
            full },
        { "empty array", R"({"config":[]})", OAuth2Config {} },
        { "positional", R"({"config":["authorizationCode","https://a/auth","https://a/token","id","cs","csr","openid",9000,true]})", full },
        { "array of ten", R"({"config":["clientCredentials","","","","","","",0,false,1]})", std::nullopt,
            "invalid args `config` for command `oauth_get_token`: invalid length 10, expected fewer elements in array" },
        { "a text", R"({"config":"x"})", std::nullopt,
            "invalid args `config` for command `oauth_get_token`: invalid type: string \"x\", expected struct OAuth2Config" },
        { "null text", R"({"config":{"clientId":null}})", std::nullopt,
            "invalid args `config` for command `oauth_get_token`: invalid type: null, expected a string" },
        { "port too large", R"({"config":{"redirectPort":65536}})", std::nullopt,
            "invalid args `config` for command `oauth_get_token`: invalid value: integer `65536`, expected u16" },
        { "port in quotes", R"({"config":{"redirectPort":"80"}})", std::nullopt,
            "invalid args `config` for command `oauth_get_token`: invalid type: string \"80\", expected u16" },
        { "usePkce text", R"({"config":{"usePkce":"yes"}})", std::nullopt,
            "invalid args `config` for command `oauth_get_token`: invalid type: string \"yes\", expected a boolean" },
        { "grant unknown", R"({"config":{"grant":"password"}})", std::nullopt,
            "invalid args `config` for command `oauth_get_token`: unknown variant `password`, expected `clientCredentials` or `authorizationCode`" },
        { "grant map form", R"({"config":{"grant":{"authorizationCode":null}}})",
            OAuth2Config { OAuth2Grant::AuthorizationCode, "", "", "", "", "", "", 0, false } },
        { "missing", R"({"tokenRef":"r"})", std::nullopt,
            "invalid args `config` for command `oauth_get_token`: command oauth_get_token missing required key config" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_oauth2_config_argument(nlohmann::json::parse(c.arguments), "oauth_get_token");
        if (c.expected) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, *c.expected);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(OAuthTokenState, GoldenCompactJson)
{
    EXPECT_EQ(codec::to_json_compact(OAuthTokenState { "r", true, false, std::nullopt, "Bearer" }),
        R"({"tokenRef":"r","hasAccessToken":true,"hasRefreshToken":false,"expiresAt":null,"tokenType":"Bearer"})");
    EXPECT_EQ(codec::to_json_compact(OAuthTokenState { "", false, true, UINT64_MAX, "" }),
        R"({"tokenRef":"","hasAccessToken":false,"hasRefreshToken":true,"expiresAt":18446744073709551615,"tokenType":""})");
    // No token stored: the command answers null, not an object.
    EXPECT_EQ(codec::to_json_compact(std::optional<OAuthTokenState> {}), "null");
}

TEST(OAuth2Grant, WrittenAsItsText)
{
    EXPECT_EQ(codec::to_json_compact(OAuth2Grant::ClientCredentials), R"("clientCredentials")");
    EXPECT_EQ(codec::to_json_compact(OAuth2Grant::AuthorizationCode), R"("authorizationCode")");
    EXPECT_EQ(codec::to_json_compact(ApiKeyLocation::Header), R"("header")");
    EXPECT_EQ(codec::to_json_compact(ApiKeyLocation::Query), R"("query")");
}
