// TLS settings: the fixed compact JSON with its omissions, the indented form
// of certificate entries, every reader's shapes, and the `tls` argument.
#include "model/request.h"
#include "model/request_arguments.h"
#include "model/tls.h"

#include "read_cases.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using namespace quoll::model;
using namespace quoll::model::testing;

static const char* const DEFAULT_GOLDEN = R"({"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false})";

TEST(TlsConfig, GoldenCompactJson)
{
    EXPECT_EQ(codec::to_json_compact(TlsConfig {}), DEFAULT_GOLDEN);

    TlsConfig by_reference;
    by_reference.client_cert_path = "/certs/client.pem";
    by_reference.client_key_pem_ref = "0b6f9a8e-3a42-4c39-9d1c-7f1e2d3c4b5a";
    by_reference.insecure_skip_verify = true;
    EXPECT_EQ(codec::to_json_compact(by_reference),
        R"({"caCertPath":"","clientCertPath":"/certs/client.pem","clientKeyPath":"",)"
        R"("clientKeyPemRef":"0b6f9a8e-3a42-4c39-9d1c-7f1e2d3c4b5a","clientCertPassword":"","insecureSkipVerify":true})");

    TlsConfig full { "/ca.pem", "/c.p12", "/k.pem", "-----BEGIN PRIVATE KEY-----\nAA\n-----END PRIVATE KEY-----\n", "kr", "pw", "pr", true };
    EXPECT_EQ(codec::to_json_compact(full),
        R"({"caCertPath":"/ca.pem","clientCertPath":"/c.p12","clientKeyPath":"/k.pem",)"
        R"("clientKeyPem":"-----BEGIN PRIVATE KEY-----\nAA\n-----END PRIVATE KEY-----\n","clientKeyPemRef":"kr",)"
        R"("clientCertPassword":"pw","clientCertPasswordRef":"pr","insecureSkipVerify":true})");
}

TEST(TlsConfig, IndentedJsonOfACertificateEntry)
{
    TlsConfig config;
    config.client_cert_path = "/c.pem";
    config.client_cert_password_ref = "r";
    EXPECT_EQ(codec::to_json_indented(config), "{\n"
                                               "  \"caCertPath\": \"\",\n"
                                               "  \"clientCertPath\": \"/c.pem\",\n"
                                               "  \"clientKeyPath\": \"\",\n"
                                               "  \"clientCertPassword\": \"\",\n"
                                               "  \"clientCertPasswordRef\": \"r\",\n"
                                               "  \"insecureSkipVerify\": false\n"
                                               "}");
}

TEST(TlsConfig, Reading)
{
    const ReadCase cases[] = {
        { "empty object", Source::JsonText, "{}", DEFAULT_GOLDEN },
        { "empty array", Source::JsonText, "[]", DEFAULT_GOLDEN },
        { "empty array value", Source::JsonValue, "[]", DEFAULT_GOLDEN },
        { "one text", Source::JsonValue, R"(["/ca.pem"])",
            R"({"caCertPath":"/ca.pem","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false})" },
        { "nine elements (value)", Source::JsonValue, R"(["","","","","","","",false,""])", nullptr, "invalid length 9, expected fewer elements in array" },
        { "nine elements (text)", Source::JsonText, R"(["","","","","","","",false,""])", nullptr, "trailing characters" },
        { "empty pem and reference", Source::JsonText, R"({"clientKeyPem":"","clientKeyPemRef":""})", DEFAULT_GOLDEN },
        { "empty password kept", Source::JsonText, R"({"clientCertPassword":""})", DEFAULT_GOLDEN },
        { "reference without pem", Source::JsonText, R"({"clientKeyPemRef":"r","clientKeyPem":""})",
            R"({"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientKeyPemRef":"r","clientCertPassword":"","insecureSkipVerify":false})" },
        { "caCertPath twice", Source::JsonText, R"({"caCertPath":"a","caCertPath":"b"})", nullptr, "duplicate field `caCertPath`" },
        { "snake case is another key", Source::JsonText, R"({"ca_cert_path":"/ca.pem"})", DEFAULT_GOLDEN },
        { "unknown key with nested value", Source::JsonText, R"({"x":{"y":[1,{"z":null}]}})", DEFAULT_GOLDEN },
        { "caCertPath null", Source::JsonText, R"({"caCertPath":null})", nullptr, "invalid type: null, expected a string" },
        { "insecureSkipVerify text", Source::JsonValue, R"({"insecureSkipVerify":"true"})", nullptr, "invalid type: string \"true\", expected a boolean" },
        { "insecureSkipVerify true", Source::JsonValue, R"({"insecureSkipVerify":true})",
            R"({"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":true})" },
        { "a text", Source::JsonValue, R"("x")", nullptr, "invalid type: string \"x\", expected struct TlsConfig" },
        { "null", Source::JsonValue, R"(null)", nullptr, "invalid type: null, expected struct TlsConfig" },
        { "YAML number is text", Source::Yaml, "caCertPath: 8080\n",
            R"({"caCertPath":"8080","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false})" },
        { "YAML tilde is text", Source::Yaml, "clientKeyPath: ~\n",
            R"({"caCertPath":"","clientCertPath":"","clientKeyPath":"~","clientCertPassword":"","insecureSkipVerify":false})" },
        { "YAML yes", Source::Yaml, "insecureSkipVerify: yes\n", nullptr, "invalid type: string \"yes\", expected a boolean" },
        { "YAML TRUE", Source::Yaml, "insecureSkipVerify: TRUE\n",
            R"({"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":true})" },
        { "YAML quoted true", Source::Yaml, "insecureSkipVerify: 'true'\n", nullptr, "invalid type: string \"true\", expected a boolean" },
        { "YAML sequence refused", Source::Yaml, "[a]\n", nullptr, "invalid type: sequence, expected struct TlsConfig" },
        { "YAML empty document node", Source::Yaml, "{}\n", DEFAULT_GOLDEN },
    };
    expect_reads<TlsConfig>(cases);
}

// The "tls" of an MCP server's HTTP transport is read inside a tagged union;
// there a positional record reports the field count "in sequence".
namespace {
struct TlsHttpTransport {
    TlsConfig tls;
    bool operator==(const TlsHttpTransport&) const = default;
};
using TlsTransport = std::variant<TlsHttpTransport>;
}
template <> struct quoll::codec::Record<TlsHttpTransport> {
    static constexpr std::string_view name = "Transport::Http";
    static constexpr std::string_view tag = "http";
    static constexpr auto fields = std::tuple { field("tls", &TlsHttpTransport::tls) };
};
template <> struct quoll::codec::Union<TlsTransport> {
    static constexpr std::string_view name = "Transport";
    static constexpr std::string_view tag_key = "type";
};

TEST(TlsConfig, InsideATaggedUnion)
{
    auto long_array = codec::from_json_text<TlsTransport>(R"({"type":"http","tls":["","","","","","","",false,""]})");
    ASSERT_FALSE(long_array);
    EXPECT_EQ(long_array.error().text(), "invalid length 9, expected 8 elements in sequence");

    auto object = codec::from_json_text<TlsTransport>(R"({"tls":{"caCertPath":"/ca"},"type":"http"})");
    ASSERT_TRUE(object) << object.error().message();
    EXPECT_EQ(std::get<TlsHttpTransport>(*object).tls.ca_cert_path, "/ca");
}

TEST(TlsConfig, YamlNodeWithNoContentReadsAsDefault)
{
    // A "tls" key with nothing after the colon, as in a request's YAML.
    auto spec = codec::from_yaml<HttpRequestSpec>("method: GET\nurl: /\ntls:\n");
    ASSERT_TRUE(spec) << spec.error().message();
    EXPECT_EQ(spec->tls, TlsConfig {});
}

TEST(TlsConfig, YamlWriteReadsBackUnchanged)
{
    const TlsConfig configs[] = {
        TlsConfig {},
        TlsConfig { "8080", "true", "~", "-----BEGIN PRIVATE KEY-----\nAA\n-----END PRIVATE KEY-----\n", "r", "null", "", true },
        TlsConfig { "", "/c.p12", "", "", "kr", "", "pr", false },
    };
    for (const auto& config : configs) {
        std::string yaml = codec::to_yaml(config);
        SCOPED_TRACE(yaml);
        auto read = codec::from_yaml<TlsConfig>(yaml);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, config);
        EXPECT_EQ(codec::to_yaml(*read), yaml);
    }
}

TEST(TlsConfig, CommandArgument)
{
    auto missing = read_tls_argument(nlohmann::json::parse(R"({"url":"wss://x"})"), "ws_connect");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `tls` for command `ws_connect`: command ws_connect missing required key tls");

    auto wrong = read_tls_argument(nlohmann::json::parse(R"({"tls":{"insecureSkipVerify":1}})"), "resolve_tls");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "invalid args `tls` for command `resolve_tls`: invalid type: integer `1`, expected a boolean");

    auto null_value = read_tls_argument(nlohmann::json::parse(R"({"tls":null})"), "grpc_invoke");
    ASSERT_FALSE(null_value);
    EXPECT_EQ(null_value.error(), "invalid args `tls` for command `grpc_invoke`: invalid type: null, expected struct TlsConfig");

    auto good = read_tls_argument(nlohmann::json::parse(R"({"tls":["/ca.pem"]})"), "grpc_reflect");
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->ca_cert_path, "/ca.pem");
}
