#include "engine/auth/auth_header.h"

#include <gtest/gtest.h>

namespace quoll::auth {
namespace {

TEST(AuthHeader, EachScheme)
{
    struct Case {
        const char* name;
        model::Auth auth;
        std::optional<Pair> header;
        std::optional<Pair> query;
    };
    model::OAuth2Auth oauth_with_token;
    oauth_with_token.access_token = "tok";
    const Case cases[] = {
        { "none", model::NoAuth {}, std::nullopt, std::nullopt },
        { "inherit", model::InheritAuth {}, std::nullopt, std::nullopt },
        { "bearer", model::BearerAuth { "abc", "", false }, Pair { "Authorization", "Bearer abc" }, std::nullopt },
        { "bearer with an empty token still sends", model::BearerAuth {}, Pair { "Authorization", "Bearer " },
            std::nullopt },
        // RFC 7617 §2 example.
        { "basic", model::BasicAuth { "Aladdin", "open sesame", "", false },
            Pair { "Authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==" }, std::nullopt },
        { "basic with empty fields encodes a colon", model::BasicAuth {}, Pair { "Authorization", "Basic Og==" },
            std::nullopt },
        { "digest adds nothing up front", model::DigestAuth { "u", "p", "", false }, std::nullopt, std::nullopt },
        { "sigv4 adds nothing here", model::SigV4Auth {}, std::nullopt, std::nullopt },
        { "api key in a header", model::ApiKeyAuth { "X-Key", "v", "", false, model::ApiKeyLocation::Header },
            Pair { "X-Key", "v" }, std::nullopt },
        { "api key in the query", model::ApiKeyAuth { "key", "v w", "", false, model::ApiKeyLocation::Query },
            std::nullopt, Pair { "key", "v w" } },
        { "oauth2 with a token", oauth_with_token, Pair { "Authorization", "Bearer tok" }, std::nullopt },
        { "oauth2 without a token sends nothing", model::OAuth2Auth {}, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(header(c.auth), c.header);
        EXPECT_EQ(query(c.auth), c.query);
    }
}

}
}
