#include "engine/auth/digest_auth.h"

#include "engine/auth/digest_internal.h"

#include <gtest/gtest.h>

#include <regex>

namespace quoll::digest {
namespace {

// RFC 7616 §3.9.1: the challenge of the example, offering qop "auth" only so
// that the example's choice is also ours.
constexpr std::string_view RFC_CHALLENGE_SHA256
    = "Digest realm=\"http-auth@example.org\", qop=\"auth\", algorithm=SHA-256, "
      "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
      "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
constexpr std::string_view RFC_CNONCE = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

TEST(DigestAuth, Rfc7616Examples)
{
    struct Case {
        const char* name;
        std::string challenge;
        std::string expected;
    };
    std::string md5_challenge(RFC_CHALLENGE_SHA256);
    md5_challenge.replace(md5_challenge.find("SHA-256"), 7, "MD5");
    const Case cases[] = {
        { "SHA-256", std::string(RFC_CHALLENGE_SHA256),
            "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
            "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", uri=\"/dir/index.html\", qop=auth, "
            "nc=00000001, cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
            "response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\", "
            "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", algorithm=SHA-256" },
        { "MD5", md5_challenge,
            "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
            "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", uri=\"/dir/index.html\", qop=auth, "
            "nc=00000001, cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
            "response=\"8ca523f5e9506fed4657c9700eebdbec\", "
            "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", algorithm=MD5" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(authorization_with_cnonce("Mufasa", "Circle of Life", c.challenge, "GET", "/dir/index.html", "",
                      RFC_CNONCE),
            c.expected);
    }
}

// Values from an independent computation (Python's hashlib) of RFC 7616
// §3.4.4 and §3.4.1 for SHA-512-256 with userhash.
TEST(DigestAuth, UserhashWithSha512_256)
{
    std::string challenge = "Digest realm=\"api@example.org\", qop=auth, algorithm=SHA-512-256, userhash=true, "
                            "nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\"";
    auto header = authorization_with_cnonce("J\xC3\xA4s\xC3\xB8n Doe", "Secret, or not?", challenge, "GET",
        "/doc/index.html", "", "NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v");
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(*header,
        "Digest username=\"793263caabb707a56211940d90411ea4a575adeccb7e360aeb624ed06ece9b0b\", "
        "realm=\"api@example.org\", nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\", "
        "uri=\"/doc/index.html\", qop=auth, nc=00000001, cnonce=\"NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v\", "
        "response=\"93308f41873a77f41ea3d87886878276f1a92271362e72275c3d3a38cf9f5fd6\", algorithm=SHA-512-256, "
        "userhash=true");
}

TEST(DigestAuth, QopChoiceAndForms)
{
    struct Case {
        const char* name;
        std::string challenge;
        std::optional<std::string> qop; // nullopt: the RFC 2069 form
        bool answered;
    };
    const Case cases[] = {
        { "auth-int wins over auth", "Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"", "auth-int", true },
        { "auth alone", "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", "auth", true },
        { "no qop gives RFC 2069", "Digest realm=\"r\", nonce=\"n\"", std::nullopt, true },
        { "neither offered", "Digest realm=\"r\", nonce=\"n\", qop=\"other\"", std::nullopt, false },
        { "another scheme", "Basic realm=\"r\"", std::nullopt, false },
        { "missing nonce", "Digest realm=\"r\", qop=auth", std::nullopt, false },
        { "unterminated quote", "Digest realm=\"r, nonce=\"n\"", std::nullopt, false },
        { "unknown algorithm", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-1", std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto header = authorization(model::DigestAuth { "u", "p", "", false }, c.challenge, "GET", "/", "");
        ASSERT_EQ(header.has_value(), c.answered);
        if (!header)
            continue;
        if (c.qop) {
            EXPECT_NE(header->find(", qop=" + *c.qop + ", nc=00000001, cnonce=\""), std::string::npos) << *header;
            EXPECT_TRUE(header->ends_with(", algorithm=MD5")) << *header;
            continue;
        }
        // RFC 2069 with MD5 names neither qop nor the algorithm.
        EXPECT_EQ(header->find("qop="), std::string::npos) << *header;
        EXPECT_EQ(header->find("algorithm="), std::string::npos) << *header;
    }
}

TEST(DigestAuth, FreshCnonceAndOnlyForDigest)
{
    std::string challenge = "Digest realm=\"r\", nonce=\"n\", qop=auth";
    model::Auth auth = model::DigestAuth { "u", "p", "", false };
    auto first = authorization(auth, challenge, "GET", "/");
    auto second = authorization(auth, challenge, "GET", "/");
    ASSERT_TRUE(first && second);
    std::regex cnonce("cnonce=\"([0-9a-f]{32})\"");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_search(*first, a, cnonce));
    ASSERT_TRUE(std::regex_search(*second, b, cnonce));
    EXPECT_NE(a[1].str(), b[1].str());
    EXPECT_FALSE(authorization(model::BasicAuth { "u", "p", "", false }, challenge, "GET", "/"));
}

TEST(DigestAuth, MethodUpperCasedAndBodyHashedUnderAuthInt)
{
    std::string challenge = "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"";
    auto lower = authorization_with_cnonce("u", "p", challenge, "patch", "/x?y=1", "body", "c");
    auto upper = authorization_with_cnonce("u", "p", challenge, "PATCH", "/x?y=1", "body", "c");
    auto other_body = authorization_with_cnonce("u", "p", challenge, "PATCH", "/x?y=1", "other", "c");
    EXPECT_EQ(lower, upper);
    EXPECT_NE(upper, other_body);
    std::string expected = response({ .algorithm = {}, .qop = Qop::AuthInt, .username = "u", .password = "p",
        .realm = "r", .nonce = "n", .cnonce = "c", .nc = "00000001", .method = "PATCH", .uri = "/x?y=1",
        .entity_body = "body" });
    EXPECT_NE(upper->find("response=\"" + expected + "\""), std::string::npos);
}

TEST(DigestAuth, QuotedValuesAreEscaped)
{
    auto header = authorization_with_cnonce("a\"b\\c", "p", "Digest realm=\"r\\\"q\", nonce=n", "GET", "/", "", "c");
    ASSERT_TRUE(header.has_value());
    EXPECT_TRUE(header->starts_with("Digest username=\"a\\\"b\\\\c\", realm=\"r\\\"q\", nonce=\"n\"")) << *header;
}

}
}
