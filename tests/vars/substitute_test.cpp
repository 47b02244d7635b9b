#include "vars/substitute.h"

#include "process_secrets.h"
#include "util/uuid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace vars = quoll::vars;
namespace model = quoll::model;
using quoll::test::process_secrets_ready;
using quoll::test::store_secret;

namespace {

const vars::VarMap ID_MAP = { { "id", "42" } };

struct Case {
    const char* name;
    std::string text;
    std::string expected;
};

TEST(Substitute, EdgeCaseTable)
{
    const std::vector<Case> cases = {
        { "plain reference", "/users/{{id}}/orders", "/users/42/orders" },
        { "spaces around the name", "{{ id }}", "42" },
        { "tabs and line ends around the name", "{{\t\nid\r\n}}", "42" },
        { "no-break spaces around the name", "{{\xC2\xA0id\xE2\x80\x83}}", "42" },
        { "names are case-sensitive", "{{ID}}", "{{ID}}" },
        { "unknown name stays", "{{missing}}", "{{missing}}" },
        { "unknown name keeps its spaces", "{{  missing  }}", "{{  missing  }}" },
        { "empty name stays", "{{}}", "{{}}" },
        { "blank name stays", "{{ }}", "{{ }}" },
        { "unclosed stays with the rest", "{{id", "{{id" },
        { "unclosed after a filled one", "{{id}} {{b", "42 {{b" },
        { "one brace too many after", "{{id}}}", "42}" },
        { "three braces: the name is {id", "{{{id}}}", "{{{id}}}" },
        { "nested opening: the name is a{{id", "{{a{{id}}", "{{a{{id}}" },
        { "unknown dollar name stays", "{{$foo}}", "{{$foo}}" },
        { "no reference at all", "plain text", "plain text" },
        { "empty text", "", "" },
        { "single braces are text", "{id}", "{id}" },
        { "adjacent references", "{{id}}{{id}}", "4242" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vars::substitute(c.text, ID_MAP), c.expected);
    }
}

TEST(Substitute, IsOnePassAndNeverRescansValues)
{
    vars::VarMap map = { { "id", "42" }, { "outer", "{{id}}" }, { "$foo", "shadow" } };
    EXPECT_EQ(vars::substitute("{{outer}}", map), "{{id}}");
    EXPECT_EQ(vars::substitute("{{$foo}}", map), "{{$foo}}");
    EXPECT_EQ(vars::substitute("{{}}", { { "", "empty name" } }), "empty name");
}

TEST(Substitute, DynamicValues)
{
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::string two = vars::substitute("{{$guid}}-{{$guid}}", {});
    ASSERT_EQ(two.size(), 73u);
    EXPECT_TRUE(std::regex_match(two.substr(0, 36), uuid)) << two;
    EXPECT_TRUE(std::regex_match(two.substr(37), uuid)) << two;
    EXPECT_NE(two.substr(0, 36), two.substr(37));
    EXPECT_TRUE(std::regex_match(vars::substitute("{{$randomUUID}}", {}), uuid));

    auto seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    auto before = seconds();
    auto stamp = std::stoll(vars::substitute("{{ $timestamp }}", {}));
    auto after = seconds();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    for (int i = 0; i < 200; ++i) {
        std::string drawn = vars::substitute("{{$randomInt}}", {});
        ASSERT_TRUE(std::regex_match(drawn, std::regex("0|[1-9][0-9]{0,3}"))) << drawn;
        EXPECT_LE(std::stoi(drawn), 1000);
    }
}

TEST(TokenNames, ListsTrimmedNamesUntilAnUnclosedReference)
{
    EXPECT_EQ(vars::token_names("{{a}} {{ b }} {{a}} {{}} {{c"), (std::vector<std::string> { "a", "b", "a", "" }));
    EXPECT_EQ(vars::token_names("{{$guid}} {{a{{b}} x"), (std::vector<std::string> { "$guid", "a{{b" }));
    EXPECT_TRUE(vars::token_names("none").empty());
}

TEST(HasVarToken, Table)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        { "{{x}}", true },
        { "{{ }}", true },
        { "{{}}", false },
        { "{{x}", false },
        { "{{{x}}", false },
        { "{{ {{x}}", true }, // the walk goes on after a reference it cannot use
        { "{{x\ny}}", false },
        { "no braces", false },
        { "a {{}} then {{y}}", true },
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(vars::has_var_token(text), expected);
    }
}

class SubstituteSecrets : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(process_secrets_ready()) << "no private gnome-keyring could be started"; }
};

TEST_F(SubstituteSecrets, BearerTokenFromVariableStoreOrOwnText)
{
    vars::VarMap map = { { "token", "from-variable" }, { "who", "alice" } };
    std::string stored_ref = store_secret("stored-for-{{who}}");
    struct Row {
        const char* name;
        std::string token_ref;
        std::string expected;
    };
    const std::vector<Row> rows = {
        { "no reference: the variable's value", "", "from-variable" },
        { "a stored reference: the stored value, substituted", stored_ref, "stored-for-alice" },
        { "an unknown reference: the field's own text", quoll::uuid::new_v4(), "from-variable" },
        { "a reserved reference fails quietly", "vault.key", "from-variable" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        model::HttpRequestSpec spec;
        spec.vars = map;
        spec.auth = model::BearerAuth { "{{token}}", row.token_ref, true };
        auto sent = vars::apply_to_spec(std::move(spec), {});
        auto& bearer = std::get<model::BearerAuth>(sent.auth);
        EXPECT_EQ(bearer.token, row.expected);
        EXPECT_EQ(bearer.token_ref, row.token_ref);
        EXPECT_TRUE(bearer.secret);
    }
}

TEST_F(SubstituteSecrets, CredentialFieldsOfEveryAuthVariant)
{
    vars::VarMap map = { { "u", "user" }, { "r", "eu-west-1" } };
    std::string ref = store_secret("s3cr3t");
    auto basic = vars::substitute_auth(model::BasicAuth { "{{u}}", "typed", ref, true }, map, {});
    EXPECT_EQ(std::get<model::BasicAuth>(basic), (model::BasicAuth { "user", "s3cr3t", ref, true }));
    auto digest = vars::substitute_auth(model::DigestAuth { "{{u}}", "{{u}}", "", false }, map, {});
    EXPECT_EQ(std::get<model::DigestAuth>(digest), (model::DigestAuth { "user", "user", "", false }));
    auto sigv4 = vars::substitute_auth(model::SigV4Auth { "{{u}}", "", ref, true, "{{u}}", "{{r}}", "s3" }, map, {});
    EXPECT_EQ(std::get<model::SigV4Auth>(sigv4), (model::SigV4Auth { "user", "s3cr3t", ref, true, "user", "eu-west-1", "s3" }));
    auto api = vars::substitute_auth(model::ApiKeyAuth { "X-{{u}}", "", ref, true, model::ApiKeyLocation::Query }, map, {});
    EXPECT_EQ(std::get<model::ApiKeyAuth>(api), (model::ApiKeyAuth { "X-user", "s3cr3t", ref, true, model::ApiKeyLocation::Query }));
}

TEST_F(SubstituteSecrets, OAuthAccessTokenComesFromTheTokenStoreUnsubstituted)
{
    vars::VarMap map = { { "host", "auth.example" } };
    std::string secret_ref = store_secret("client-secret");
    std::vector<std::string> asked;
    vars::SendServices services;
    services.stored_access_token = [&](std::string_view ref) -> std::optional<std::string> {
        asked.emplace_back(ref);
        if (ref == "expired-token")
            return "{{host}}-token"; // an expired record still gives its token
        return std::nullopt;
    };
    model::OAuth2Auth oauth;
    oauth.token_url = "https://{{host}}/token";
    oauth.client_id = "{{host}}";
    oauth.client_secret_ref = secret_ref;
    oauth.token_ref = "expired-token";
    auto filled = std::get<model::OAuth2Auth>(vars::substitute_auth(oauth, map, services));
    EXPECT_EQ(filled.token_url, "https://auth.example/token");
    EXPECT_EQ(filled.client_id, "auth.example");
    EXPECT_EQ(filled.client_secret, "client-secret");
    EXPECT_EQ(filled.access_token, "{{host}}-token");

    oauth.access_token = "own {{host}}";
    filled = std::get<model::OAuth2Auth>(vars::substitute_auth(oauth, map, services));
    EXPECT_EQ(filled.access_token, "own {{host}}");

    oauth.access_token.clear();
    oauth.token_ref = "nothing-stored";
    filled = std::get<model::OAuth2Auth>(vars::substitute_auth(oauth, map, services));
    EXPECT_EQ(filled.access_token, "");
    EXPECT_EQ(asked, (std::vector<std::string> { "expired-token", "nothing-stored" }));
}

TEST_F(SubstituteSecrets, OAuthConfigResolvesTheClientSecret)
{
    std::string ref = store_secret("{{tenant}}-secret");
    model::OAuth2Config config;
    config.auth_url = "https://{{tenant}}.example/auth";
    config.token_url = "https://{{tenant}}.example/token";
    config.client_id = "{{tenant}}";
    config.scope = "read {{tenant}}";
    config.client_secret_ref = ref;
    config.redirect_port = 9000;
    auto out = vars::resolve_oauth_config(config, { { "tenant", "acme" } });
    EXPECT_EQ(out.client_secret, "acme-secret");
    EXPECT_EQ(out.auth_url, "https://acme.example/auth");
    EXPECT_EQ(out.token_url, "https://acme.example/token");
    EXPECT_EQ(out.client_id, "acme");
    EXPECT_EQ(out.scope, "read acme");
    EXPECT_EQ(out.client_secret_ref, ref);
    EXPECT_EQ(out.redirect_port, 9000);
}

TEST_F(SubstituteSecrets, PerHostCertificateStandsInForEmptySettings)
{
    std::string key_ref = store_secret("-----BEGIN PRIVATE KEY-----\nKEY\n");
    std::vector<std::string> asked;
    vars::SendServices services;
    services.host_tls = [&](std::string_view url) -> std::optional<model::TlsConfig> {
        asked.emplace_back(url);
        model::TlsConfig registered;
        registered.client_cert_path = "/certs/{{env}}.pem";
        registered.client_key_pem_ref = key_ref;
        return registered;
    };
    model::HttpRequestSpec spec;
    spec.url = "https://{{env}}.example/api";
    spec.vars = { { "env", "staging" } };
    spec.tls.client_cert_password = "only a password"; // still counts as no settings
    auto sent = vars::apply_to_spec(spec, services);
    EXPECT_EQ(asked, (std::vector<std::string> { "https://staging.example/api" }));
    EXPECT_EQ(sent.tls.client_cert_path, "/certs/staging.pem");
    EXPECT_EQ(sent.tls.client_key_pem, "-----BEGIN PRIVATE KEY-----\nKEY\n");
    EXPECT_EQ(sent.tls.client_cert_password, "");

    spec.tls = {};
    spec.tls.ca_cert_path = "/ca/{{env}}.pem";
    sent = vars::apply_to_spec(spec, services);
    EXPECT_EQ(asked.size(), 1u) << "own settings never consult the registry";
    EXPECT_EQ(sent.tls.ca_cert_path, "/ca/staging.pem");
}

TEST_F(SubstituteSecrets, WithheldVaultSecretsAreNeitherFetchedNorSent)
{
    std::string key_ref = store_secret("PEM KEY");
    std::string password_ref = store_secret("pass");
    vars::SendServices services;
    services.host_tls = [&](std::string_view) -> std::optional<model::TlsConfig> {
        model::TlsConfig registered;
        registered.client_key_path = "/keys/{{env}}.key";
        registered.client_key_pem_ref = key_ref;
        registered.client_cert_password_ref = password_ref;
        return registered;
    };
    model::HttpRequestSpec spec;
    spec.url = "https://example.test";
    spec.vars = { { "env", "prod" } };
    spec.tls.withhold_vault_secrets = true;
    auto sent = vars::apply_to_spec(spec, services);
    EXPECT_EQ(sent.tls.client_key_path, "/keys/prod.key");
    EXPECT_EQ(sent.tls.client_key_pem, "");
    EXPECT_EQ(sent.tls.client_key_pem_ref, "");
    EXPECT_EQ(sent.tls.client_cert_password, "");
    EXPECT_EQ(sent.tls.client_cert_password_ref, "");
    EXPECT_TRUE(sent.tls.withhold_vault_secrets);

    spec.tls.withhold_vault_secrets = false;
    sent = vars::apply_to_spec(spec, services);
    EXPECT_EQ(sent.tls.client_key_pem, "PEM KEY");
    EXPECT_EQ(sent.tls.client_cert_password, "pass");
}

TEST(ApplyToSpec, FillsEveryTextAndConsumesTheMap)
{
    model::HttpRequestSpec spec;
    spec.method = "{{m}}";
    spec.url = "{{base}}/items/{{id}}";
    spec.headers = { { "X-{{h}}", "{{id}}", false }, { "Accept", "{{missing}}", true } };
    spec.query = { { "q", "{{id}}", true } };
    spec.body = model::MultipartBody { { model::MultipartText { "{{h}}", "{{id}}" },
        model::MultipartFile { "f{{id}}", "/tmp/{{h}}", "{{h}}/x" } } };
    spec.vars = { { "base", "https://api.test" }, { "id", "42" }, { "h", "hv" }, { "m", "POST" } };
    spec.secret_vars = { "id" };
    spec.pre_script = "pm.variables.get('{{id}}')";
    spec.timeout_ms = 1234;
    spec.follow_redirects = false;
    spec.max_redirects = 3;

    auto sent = vars::apply_to_spec(spec, {});
    EXPECT_TRUE(sent.vars.empty());
    EXPECT_EQ(sent.secret_vars, spec.secret_vars);
    EXPECT_EQ(sent.method, "{{m}}");
    EXPECT_EQ(sent.pre_script, spec.pre_script);
    EXPECT_EQ(sent.timeout_ms, 1234u);
    EXPECT_FALSE(sent.follow_redirects);
    EXPECT_EQ(sent.max_redirects, 3u);
    EXPECT_EQ(sent.url, "https://api.test/items/42");
    EXPECT_EQ(sent.headers, (model::KeyValues { { "X-hv", "42", false }, { "Accept", "{{missing}}", true } }));
    EXPECT_EQ(sent.query, (model::KeyValues { { "q", "42", true } }));
    EXPECT_EQ(sent.body, (model::RequestBody { model::MultipartBody { { model::MultipartText { "hv", "42" },
                             model::MultipartFile { "f42", "/tmp/hv", "{{h}}/x" } } } }));
}

TEST(SubstituteBody, EveryKind)
{
    vars::VarMap map = { { "v", "X" } };
    struct Row {
        const char* name;
        model::RequestBody in;
        model::RequestBody expected;
    };
    const std::vector<Row> rows = {
        { "none", model::NoBody {}, model::NoBody {} },
        { "raw", model::RawBody { "a{{v}}", "text/{{v}}" }, model::RawBody { "aX", "text/X" } },
        { "form", model::FormUrlencodedBody { { { "{{v}}", "{{v}}", false } } },
            model::FormUrlencodedBody { { { "X", "X", false } } } },
        { "file keeps its content type", model::FileBody { "/d/{{v}}", "{{v}}" }, model::FileBody { "/d/X", "{{v}}" } },
        { "graphql", model::GraphQlBody { "{ {{v}} }", "{\"a\":\"{{v}}\"}" }, model::GraphQlBody { "{ X }", "{\"a\":\"X\"}" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(vars::substitute_body(row.in, map), row.expected);
    }
}

}
