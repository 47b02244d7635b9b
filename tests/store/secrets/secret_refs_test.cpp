/*
 * Pins down which secret references are picked out of variables, auth schemes and TLS settings,
 * how they are labelled, and how a request file is read for its secret-bearing parts alone. Each
 * auth value passes through the ordered list, the labelled list and the set, so a disagreement
 * between those three shows up in one row. Labels begin with an owner text, which for folder
 * settings is derived from the path of the settings file. The parsing tests feed YAML text in and
 * compare the result with default values or with the start of the error message.
 */
#include "store/secrets/secret_refs.h"

#include "codec/codec.h"
#include "store/secrets/missing_secrets.h"
#include "store/secrets/request_secrets.h"

#include <gtest/gtest.h>

namespace model = quoll::model;
namespace store = quoll::store;

namespace {

// U+00B7 MIDDLE DOT between single spaces.
const std::string DOT = " \xC2\xB7 ";

// The value stays empty, so a collector can only find the reference. An empty reference is allowed
// and gives a secret variable that points at nothing.
store::Variable referenced_secret_variable(std::string key, std::string reference)
{
    return { .key = std::move(key), .value = "", .enabled = true, .secret = true, .script = false, .reference = std::move(reference) };
}

// The two expectations are kept apart because they may differ: refs holds each reference of the
// scheme, while labeled can be shorter, as for an OAuth2 token.
struct AuthCase {
    const char* name;
    model::Auth auth;
    std::vector<std::string> refs;                     // auth_secret_refs
    std::vector<store::LabeledRef> labeled;            // collect_labeled_refs with owner "Req"
};

std::vector<AuthCase> auth_cases()
{
    model::OAuth2Auth oauth;
    oauth.client_secret_ref = "client";
    oauth.token_ref = "token";
    model::OAuth2Auth oauth_token_only;
    oauth_token_only.token_ref = "token";
    model::ApiKeyAuth api_key;
    api_key.value_ref = "api";
    model::SigV4Auth sigv4;
    sigv4.secret_key_ref = "aws";
    // A session token is held as a plain value and not as a reference, so the sigv4 row expects
    // "aws" alone.
    sigv4.session_token = "in the file";
    return {
        { "none", model::NoAuth {}, {}, {} },
        { "inherit", model::InheritAuth {}, {}, {} },
        { "bearer", model::BearerAuth { .token = "", .token_ref = "b", .secret = true }, { "b" }, { { "b", "Req" + DOT + "Bearer token" } } },
        { "basic, secret off", model::BasicAuth { .username = "u", .password = "", .password_ref = "p", .secret = false }, { "p" },
            { { "p", "Req" + DOT + "Basic password" } } },
        { "digest", model::DigestAuth { .username = "u", .password = "", .password_ref = "d", .secret = true }, { "d" },
            { { "d", "Req" + DOT + "Digest password" } } },
        { "sigv4", sigv4, { "aws" }, { { "aws", "Req" + DOT + "AWS secret key" } } },
        { "api key", api_key, { "api" }, { { "api", "Req" + DOT + "API key value" } } },
        { "oauth2: client secret, then token; the token is never labelled", oauth, { "client", "token" },
            { { "client", "Req" + DOT + "OAuth client secret" } } },
        { "oauth2 token only", oauth_token_only, { "token" }, {} },
        { "bearer without a reference", model::BearerAuth { .token = "t", .token_ref = "", .secret = true }, {}, {} },
    };
}

TEST(SecretRefs, EachSchemeListsAndLabelsItsReferences)
{
    for (const auto& c : auth_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store::auth_secret_refs(c.auth), c.refs);
        store::LabeledRefs labeled;
        // No variables and a null TLS pointer, so whatever is collected comes from the auth value.
        store::collect_labeled_refs("Req", {}, c.auth, nullptr, labeled);
        EXPECT_EQ(labeled, c.labeled);
        store::ReferenceSet set;
        store::collect_secret_refs({}, c.auth, nullptr, set);
        // The set is compared with refs and not with labeled: for the oauth2 row it must hold both
        // "client" and "token", though only "client" has a label.
        EXPECT_EQ(set, store::ReferenceSet(c.refs.begin(), c.refs.end()));
    }
}

TEST(SecretRefs, LabelsFollowTheRecordOrderByteForByte)
{
    // Four variables, two usable references: "plain" has one but is not secret, and "no reference
    // yet" is secret but its reference is empty. Neither may leave an entry behind.
    store::Variables variables = {
        referenced_secret_variable("api token", "v1"),
        { .key = "plain", .value = "x", .enabled = true, .secret = false, .script = false, .reference = "stale" },
        referenced_secret_variable("no reference yet", ""),
        referenced_secret_variable("Ünï", "v2"),
    };
    model::TlsConfig tls;
    tls.client_cert_password_ref = "tls-pass";
    tls.client_key_pem_ref = "tls-key";
    model::Auth auth = model::BearerAuth { .token = "", .token_ref = "bearer", .secret = true };

    store::LabeledRefs labeled;
    store::collect_labeled_refs("Get users", variables, auth, &tls, labeled);
    // Variables come first in their own order, then auth, then the client-key password ahead of
    // the client key. The text is spelled in bytes, so the key Ünï has to arrive as C3 9C, n, C3
    // AF without any change.
    const store::LabeledRefs expected = {
        { "v1", "Get users \xC2\xB7 variable api token" },
        { "v2", "Get users \xC2\xB7 variable \xC3\x9Cn\xC3\xAF" },
        { "bearer", "Get users \xC2\xB7 Bearer token" },
        { "tls-pass", "Get users \xC2\xB7 client-key password" },
        { "tls-key", "Get users \xC2\xB7 client key" },
    };
    EXPECT_EQ(labeled, expected);

    // Without TLS settings (folder settings, environments) none are taken.
    store::LabeledRefs without_tls;
    // The same variables with no auth and no TLS leave just the two variable entries, now owned by
    // "env Prod".
    store::collect_labeled_refs(store::environment_owner("Prod"), variables, model::NoAuth {}, nullptr, without_tls);
    ASSERT_EQ(without_tls.size(), 2u);
    EXPECT_EQ(without_tls[0].label, "env Prod \xC2\xB7 variable api token");

    // A variable's reference counts only while it is secret.
    store::ReferenceSet set;
    store::collect_secret_refs(variables, auth, &tls, set);
    EXPECT_EQ(set, (store::ReferenceSet { "v1", "v2", "bearer", "tls-pass", "tls-key" }));
}

TEST(SecretRefs, SettingsAreOwnedByTheirFolderOrByTheWordFolder)
{
    // The owner is the name of the folder holding the file plus " settings", so "/ws/Users
    // API/settings.yaml" gives "Users API settings". Where there is no such name, or it is not
    // valid UTF-8 (the byte FF never is), the word "folder" takes its place.
    const struct {
        const char* name;
        std::filesystem::path file;
        std::string owner;
    } cases[] = {
        { "named folder", "/ws/Users API/settings.yaml", "Users API settings" },
        { "workspace root", "/home/me/My Workspace/settings.yaml", "My Workspace settings" },
        { "folder name not UTF-8", "/ws/bad\xFF/settings.yaml", "folder settings" },
        { "no folder", "settings.yaml", "folder settings" },
        { "filesystem root", "/settings.yaml", "folder settings" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store::settings_owner_of(c.file), c.owner);
    }
    EXPECT_EQ(store::settings_owner("api"), "api settings");
}

TEST(RequestSecrets, ReadsOnlyTheSecretPartsOfARequestFile)
{
    // The variable leaves out value, enabled and script, and the read still has to succeed.
    auto read = store::parse_request_secrets(R"(id: 1
name: Get users
method: GET
body: { kind: nonsense-the-reader-never-looks-at }
variables:
  - key: token
    secret: true
    reference: ref-1
auth:
  type: bearer
  token: ""
  tokenRef: ref-2
tls:
  clientCertPassword: ""
  clientCertPasswordRef: ref-3
)");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    ASSERT_EQ(read->variables.size(), 1u);
    EXPECT_EQ(read->variables[0].reference, "ref-1");
    EXPECT_EQ(store::auth_secret_refs(read->auth), std::vector<std::string> { "ref-2" });
    EXPECT_EQ(read->tls.client_cert_password_ref, "ref-3");
}

TEST(RequestSecrets, DefaultsAndFailures)
{
    const store::RequestSecrets defaults;
    EXPECT_TRUE(std::holds_alternative<model::NoAuth>(defaults.auth));

    // Close pairs mark the borders: "---" opens a document with nothing in it and reads as
    // defaults, while empty text holds no document and fails. Likewise "tls:" with nothing after
    // it reads, but an explicit "~" is refused.
    const struct {
        const char* name;
        const char* text;
        bool reads;
        const char* error_start; // for the failing ones
    } cases[] = {
        { "document without content", "---\n", true, "" },
        { "only other keys", "name: x\nurl: y\n", true, "" },
        { "empty tls", "tls:\n", true, "" },
        { "duplicate key", "auth: {type: none}\nauth: {type: none}\n", false, "duplicate field `auth`" },
        { "no document at all", "", false, "EOF while parsing a value" },
        { "two documents", "name: a\n---\nname: b\n", false, "deserializing from YAML containing more than one document" },
        { "not a mapping", "- a\n", false, "invalid type: sequence, expected struct RequestSecrets" },
        { "null tls", "tls: ~\n", false, "invalid type: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = store::parse_request_secrets(c.text);
        // Must stop the test on a mismatch, because the branches below use either the value or the
        // error. Errors are matched by their beginning only, so any text after it is left open.
        ASSERT_EQ(read.has_value(), c.reads) << (read ? "" : read.error().message());
        if (c.reads)
            EXPECT_EQ(*read, defaults);
        else
            EXPECT_EQ(read.error().message().rfind(c.error_start, 0), 0u) << read.error().message();
    }
}

TEST(MissingSecret, IsAnObjectOfExactlyTwoKeys)
{
    store::MissingSecret missing { "0f0e", "Req \xC2\xB7 Bearer token" };
    // Fixes the key order, the absence of spaces and the middle dot as raw UTF-8 instead of an
    // escape. The space after \xB7 also ends the hex escape, which would otherwise swallow the
    // first letters of "Bearer".
    EXPECT_EQ(quoll::codec::to_json_compact(missing), "{\"reference\":\"0f0e\",\"label\":\"Req \xC2\xB7 Bearer token\"}");
}

}
