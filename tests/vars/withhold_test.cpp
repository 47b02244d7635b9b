/*
 * Checks the two ways to finish a resolved request that depends on vault secrets: redact_inspected
 * leaves them out and notes what is missing in withheld_vars, auth_withheld and tls_withheld,
 * while resolve_inspected reads them and fills them in. A ResolveOutput carries the spec together
 * with secret_refs, which maps variable names to vault references. Both calls are made on
 * temporaries or moved objects, so a test that needs its output again passes a copy.
 */
#include "vars/resolve.h"

#include "process_secrets.h"
#include "workspace_fixture.h"

#include <gtest/gtest.h>

namespace model = quoll::model;
namespace resolve = quoll::resolve;
namespace vars = quoll::vars;
using quoll::test::FixtureWorkspace;
using quoll::test::process_secrets_ready;
using quoll::test::store_secret;
using resolve::ResolveOutput;
using resolve::SecretReads;

namespace {

// Requires a working secret store for each test. A failed ASSERT in SetUp makes GoogleTest skip
// the test body, so no test runs against a store that did not start.
class Withholding : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(process_secrets_ready()) << "no private gnome-keyring could be started"; }

    // Sets nothing but the credential, so auth_withheld can only result from the auth passed in.
    static ResolveOutput with_auth(model::Auth auth)
    {
        ResolveOutput out;
        out.spec.auth = std::move(auth);
        return out;
    }
};

TEST_F(Withholding, DeferredRedactedResolutionListsTheWithheldSecretsAndTheVaultFillsThem)
{
    std::string key_ref = store_secret("real-api-key");
    std::string password_ref = store_secret("real-password");
    FixtureWorkspace workspace(key_ref, password_ref);
    workspace.write("a/b/c/d/deep.request.yaml",
        "id: deep\nname: Deep\nmethod: POST\nurl: 'https://{{host}}/x'\n"
        "headers:\n  - { key: X-Key, value: '{{apiKey}}' }\n"
        "body: { kind: raw, content: 'pw={{password}}' }\n"
        "auth: { type: basic, username: u, password: '', passwordRef: '"
            + password_ref + "' }\n");

    // Resolving with the secrets read at once gives the yardstick: the deferred output, once
    // filled, has to equal it exactly.
    auto full = resolve::spec_for_saved(workspace.root(), workspace.deep(), "Staging", std::nullopt, SecretReads::Now);
    ASSERT_TRUE(full.has_value()) << full.error().message();
    auto deferred = resolve::spec_for_saved(workspace.root(), workspace.deep(), "Staging", std::nullopt, SecretReads::Deferred);
    ASSERT_TRUE(deferred.has_value()) << deferred.error().message();

    auto redacted = ResolveOutput(*deferred).redact_inspected({});
    EXPECT_EQ(redacted.withheld_vars, (std::vector<std::string> { "apiKey", "password" }));
    EXPECT_TRUE(redacted.auth_withheld);
    EXPECT_FALSE(redacted.tls_withheld);
    // The user name stays visible, while the password and its reference are both emptied.
    EXPECT_EQ(redacted.spec.auth, model::Auth(model::BasicAuth { "u", "", "", false }));
    // Withheld variables are substituted as empty text, so the body pw={{password}} turns into pw=
    // and the header keeps its name with no value.
    auto shown = vars::apply_to_spec(redacted.spec, {});
    EXPECT_EQ(shown.headers.back(), (model::KeyValue { "X-Key", "", true }));
    EXPECT_EQ(shown.body, model::RequestBody(model::RawBody { "pw=", "" }));

    auto filled = ResolveOutput(*deferred).resolve_inspected();
    ASSERT_TRUE(filled.has_value()) << filled.error().message();
    EXPECT_EQ(filled->spec, full->spec);
    EXPECT_EQ(vars::apply_to_spec(filled->spec, {}), vars::apply_to_spec(full->spec, {}));
    auto sent = vars::apply_to_spec(filled->spec, {});
    EXPECT_EQ(sent.headers.back().value, "real-api-key");
    EXPECT_EQ(std::get<model::BasicAuth>(sent.auth).password, "real-password");

    // Filling a redacted result leaves its credential out.
    auto refilled = std::move(redacted).resolve_inspected();
    ASSERT_TRUE(refilled.has_value());
    // Redaction keeps the references of variables but clears the one inside auth. Variables can
    // therefore still be filled afterwards, while the credential stays empty and the notes about
    // what was withheld remain.
    EXPECT_EQ(refilled->spec.vars.at("apiKey"), "real-api-key");
    EXPECT_EQ(refilled->spec.auth, model::Auth(model::BasicAuth { "u", "", "", false }));
    EXPECT_EQ(refilled->withheld_vars, (std::vector<std::string> { "apiKey", "password" }));
    EXPECT_TRUE(refilled->auth_withheld);
}

TEST_F(Withholding, NoSecretsNoFlags)
{
    ResolveOutput out;
    out.spec.url = "https://example.test";
    out.spec.vars = { { "a", "1" } };
    // The token is typed and has no reference, so nothing of it belongs to the vault and it must
    // survive redaction, placeholder included.
    out.spec.auth = model::BearerAuth { "typed {{a}}", "", true };
    auto before = out.spec;
    auto redacted = std::move(out).redact_inspected({});
    EXPECT_TRUE(redacted.withheld_vars.empty());
    EXPECT_FALSE(redacted.auth_withheld);
    EXPECT_FALSE(redacted.tls_withheld);
    EXPECT_TRUE(redacted.spec.tls.withhold_vault_secrets);
    // Redaction turns this switch on even when nothing was withheld. Resetting it lets the
    // comparison below cover the rest of the spec.
    redacted.spec.tls.withhold_vault_secrets = false;
    EXPECT_EQ(redacted.spec, before);
}

TEST_F(Withholding, VaultHeldCredentialsOfEveryAuthVariant)
{
    struct Row {
        const char* name;
        model::Auth in;
        model::Auth expected;
        bool withheld;
    };
    // The client secret is typed and has no reference, so it stays; only the access token and its
    // reference are expected to go.
    model::OAuth2Auth only_token;
    only_token.client_secret = "typed-secret";
    only_token.access_token = "tok";
    only_token.token_ref = "tref";
    model::OAuth2Auth only_token_out = only_token;
    only_token_out.access_token.clear();
    only_token_out.token_ref.clear();
    // In the rows with a reference r, the secret and the reference are emptied and the flag is
    // set, while the other fields, such as the user name, region and key location, are kept. The
    // typed bearer token has no reference and passes through unchanged.
    const std::vector<Row> rows = {
        { "none", model::NoAuth {}, model::NoAuth {}, false },
        { "bearer with a reference", model::BearerAuth { "t", "r", true }, model::BearerAuth { "", "", true }, true },
        { "bearer typed into the file", model::BearerAuth { "{{tok}}", "", false }, model::BearerAuth { "{{tok}}", "", false },
            false },
        { "basic", model::BasicAuth { "u", "p", "r", true }, model::BasicAuth { "u", "", "", true }, true },
        { "digest", model::DigestAuth { "u", "p", "r", true }, model::DigestAuth { "u", "", "", true }, true },
        { "sigv4", model::SigV4Auth { "ak", "sk", "r", true, "st", "rg", "sv" },
            model::SigV4Auth { "ak", "", "", true, "st", "rg", "sv" }, true },
        { "api key", model::ApiKeyAuth { "k", "v", "r", true, model::ApiKeyLocation::Header },
            model::ApiKeyAuth { "k", "", "", true, model::ApiKeyLocation::Header }, true },
        { "oauth2 with only a token reference", only_token, only_token_out, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto out = with_auth(row.in).redact_inspected({});
        EXPECT_EQ(out.spec.auth, row.expected);
        EXPECT_EQ(out.auth_withheld, row.withheld);
    }
}

TEST_F(Withholding, RegisteredCertificateDecidesTheTlsFlag)
{
    vars::SendServices key_in_vault;
    key_in_vault.host_tls = [](std::string_view url) -> std::optional<model::TlsConfig> {
        EXPECT_EQ(url, "https://api.test/x");
        model::TlsConfig registered;
        registered.client_cert_path = "/c.pem";
        registered.client_key_pem_ref = "key-ref";
        return registered;
    };
    vars::SendServices key_in_file;
    key_in_file.host_tls = [](std::string_view) -> std::optional<model::TlsConfig> {
        model::TlsConfig registered;
        registered.client_cert_path = "/c.pem";
        // The key is named by a file path and not by a vault reference, so this registration
        // withholds nothing.
        registered.client_key_path = "/c.key";
        return registered;
    };
    ResolveOutput out;
    out.spec.url = "https://{{host}}/x";
    out.spec.vars = { { "host", "api.test" } };
    EXPECT_TRUE(ResolveOutput(out).redact_inspected(key_in_vault).tls_withheld);
    EXPECT_FALSE(ResolveOutput(out).redact_inspected(key_in_file).tls_withheld);
    EXPECT_FALSE(ResolveOutput(out).redact_inspected({}).tls_withheld);

    // The same services gave false above, so a true result now can only come from the request's
    // own password reference.
    out.spec.tls.client_cert_path = "/own.pem";
    out.spec.tls.client_cert_password_ref = "pw-ref";
    auto own = ResolveOutput(out).redact_inspected(key_in_file);
    EXPECT_TRUE(own.tls_withheld) << "the request's own settings hold a vault password";
    EXPECT_EQ(own.spec.tls.client_cert_password_ref, "pw-ref") << "emptied at send time, not here";
    EXPECT_TRUE(own.spec.tls.withhold_vault_secrets);
}

TEST_F(Withholding, FillingReadsEveryReferenceOrFailsWhole)
{
    std::string ref = store_secret("value-a");
    ResolveOutput out;
    out.spec.vars = { { "a", "" }, { "b", "" }, { "plain", "p" } };
    // The reference for b is freshly generated and nothing is stored under it. Such a secret fills
    // in as empty text and is not an error.
    out.secret_refs = { { "a", ref }, { "b", quoll::uuid::new_v4() } };
    auto filled = ResolveOutput(out).resolve_inspected();
    ASSERT_TRUE(filled.has_value());
    EXPECT_EQ(filled->spec.vars, (vars::VarMap { { "a", "value-a" }, { "b", "" }, { "plain", "p" } }));

    // One reserved reference makes the whole call fail, although a could still be read; no partly
    // filled output is returned.
    out.secret_refs["c"] = "vault.reserved";
    auto failed = ResolveOutput(out).resolve_inspected();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, quoll::secrets::SecretError::Code::Reserved);

    // With no references there is nothing to read, so the output comes back unchanged, even though
    // withheld_vars names x.
    ResolveOutput nothing;
    nothing.spec.vars = { { "x", "1" } };
    nothing.withheld_vars = { "x" };
    auto same = ResolveOutput(nothing).resolve_inspected();
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->spec, nothing.spec);
    EXPECT_EQ(same->withheld_vars, nothing.withheld_vars);
}

}
