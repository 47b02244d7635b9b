#include "engine/auth/sigv4.h"

#include "engine/botocore_oracle.h"
#include "engine/auth/sigv4_internal.h"
#include "url/url.h"

#include <gtest/gtest.h>

namespace quoll::sigv4 {
namespace {

TEST(SigV4, AmzDates)
{
    struct Case {
        uint64_t seconds;
        std::string timestamp;
        std::string date;
    };
    const Case cases[] = {
        { 0, "19700101T000000Z", "19700101" },
        { 1440938160, "20150830T123600Z", "20150830" },
        { 1709251199, "20240229T235959Z", "20240229" }, // leap day
        { 951782400, "20000229T000000Z", "20000229" },  // a leap year divisible by 400
        { 4107542400, "21000301T000000Z", "21000301" }, // 2100 is no leap year
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        auto dates = amz_dates(c.seconds);
        EXPECT_EQ(dates.timestamp, c.timestamp);
        EXPECT_EQ(dates.date, c.date);
    }
}

TEST(SigV4, CanonicalQuery)
{
    struct Case {
        std::string query;
        std::string expected;
    };
    const Case cases[] = {
        { "", "" },
        { "b=2&a=1&&a=0", "a=0&a=1&b=2" },
        { "flag", "flag=" },
        { "x=a b", "x=a%20b" },
        { "x=a%20b", "x=a%20b" }, // already encoded: not escaped a second time
        { "k=%C3%A9", "k=%C3%A9" },
        { "k=\xC3\xA9", "k=%C3%A9" },
        { "p=a+b&q=a%2Bb&s=/~", "p=a%20b&q=a%2Bb&s=%2F~" }, // "+" is a form-encoded space
        { "bad=%FF%zz", "bad=%FF%25zz" },
        { "a=1=2", "a=1%3D2" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(canonical_query(c.query), c.expected);
    }
}

TEST(SigV4, UriEncodeAndPrimitives)
{
    EXPECT_EQ(uri_encode("AZaz09-._~ /+*\xC3\xA9"), "AZaz09-._~%20%2F%2B%2A%C3%A9");
    EXPECT_EQ(payload_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex("\x01\xAB"), "01ab");
    // RFC 4231 test case 2.
    EXPECT_EQ(hex(hmac("Jefe", "what do ya want for nothing?")),
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(SigV4, HeadersInOrderWithSessionToken)
{
    model::SigV4Auth credentials { "AKID", "secret", "", false, "token/+=", "eu-west-1", "s3" };
    SigningInput input { "GET", "/", "", "example.com", std::nullopt, std::string(UNSIGNED_PAYLOAD), 0 };
    auto headers = signing_headers(credentials, input);
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0], (std::pair<std::string, std::string> { "x-amz-date", "19700101T000000Z" }));
    EXPECT_EQ(headers[1].first, "Authorization");
    EXPECT_TRUE(headers[1].second.starts_with("AWS4-HMAC-SHA256 Credential=AKID/19700101/eu-west-1/s3/aws4_request, "
                                              "SignedHeaders=host;x-amz-date;x-amz-security-token, Signature="))
        << headers[1].second;
    EXPECT_EQ(headers[2], (std::pair<std::string, std::string> { "x-amz-security-token", "token/+=" }));

    credentials.session_token.clear();
    input.content_type = " text/plain ";
    headers = signing_headers(credentials, input);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_NE(headers[1].second.find("SignedHeaders=content-type;host;x-amz-date,"), std::string::npos);
}

// The example of AWS's "Create a signed request" guide (IAM ListUsers).
TEST(SigV4, AwsDocumentationExample)
{
    model::SigV4Auth credentials { "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", false, "", "us-east-1",
        "iam" };
    SigningInput input { "GET", "/", "Action=ListUsers&Version=2010-05-08", "iam.amazonaws.com",
        "application/x-www-form-urlencoded; charset=utf-8", payload_hash(""), 1440938160 };
    auto headers = signing_headers(credentials, input);
    EXPECT_EQ(headers[1].second,
        "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
        "SignedHeaders=content-type;host;x-amz-date, "
        "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

TEST(SigV4, SameSignatureAsBotocore)
{
    struct Case {
        const char* name;
        test::BotocoreRequest request;
    };
    const Case cases[] = {
        { "GET with a query", { "GET", "https://examplebucket.s3.amazonaws.com/photos/cat.jpg?b=2&a=1&x=a%20b&flag=",
                                  "", std::nullopt, "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                                  "", "us-east-1", "s3", 1440938160 } },
        { "POST form", { "POST", "http://127.0.0.1:8080/anything/form", "a%20b=c%26d&t=~",
                           "application/x-www-form-urlencoded", "AKID", "secret", "", "eu-central-1", "execute-api",
                           1709251199 } },
        { "session token", { "PUT", "https://sqs.eu-west-1.amazonaws.com/123/queue?Action=Send", "{\"x\":1}",
                               "application/json", "ASIAEXAMPLE", "s3cr3t+/=", "FwoGZXIvYXdzEXAMPLE//token==",
                               "eu-west-1", "sqs", 1700000000 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto oracle = test::botocore_sign(c.request);
        ASSERT_TRUE(oracle.has_value()) << "python3-botocore did not answer";
        auto url = url::Url::parse(c.request.url);
        ASSERT_TRUE(url.has_value());
        model::SigV4Auth credentials { c.request.access_key, c.request.secret_key, "", false, c.request.session_token,
            c.request.region, c.request.service };
        SigningInput input { c.request.method, url->pathname(), url->query().value_or(""), url->host(),
            c.request.content_type, payload_hash(c.request.body), c.request.signing_time };
        auto headers = signing_headers(credentials, input);
        EXPECT_EQ(headers[0].second, (*oracle)["x-amz-date"].get<std::string>());
        EXPECT_EQ(headers[1].second, (*oracle)["authorization"].get<std::string>());
    }
}

}
}
