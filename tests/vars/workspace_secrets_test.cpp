// The workspace store's secret references against the real secret store: a
// private gnome-keyring for the vault key and former-identity entries, a
// real vault file read back with PyNaCl, and fixture workspaces on disk.

#include "vars/secret_access.h"

#include "codec/codec.h"
#include "keyring_peer.h"
#include "scratch_folder.h"
#include "store/secrets/missing_secrets.h"
#include "store/secrets/secret_delete.h"
#include "store/secrets/secret_persist.h"
#include "store/secrets/secret_reissue.h"
#include "store/secrets/secret_save.h"
#include "store/files/yaml_file.h"
#include "vars/keyring.h"
#include "vars/secret_access_internal.h"
#include "vars/secrets.h"
#include "vault_oracle.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

namespace backend = quoll::secrets::backend;
namespace istore = quoll::secrets::istore;
namespace model = quoll::model;
namespace secrets = quoll::secrets;
namespace store = quoll::store;
namespace vstore = quoll::secrets::vstore;
using quoll::test::command_output;
using quoll::test::fresh_service_stem;
using quoll::test::KeyringPeer;
using quoll::test::read_bytes;
using quoll::test::read_value;
using quoll::test::TempFolder;
using quoll::test::write_bytes;

namespace {

const std::string DOT = " \xC2\xB7 "; // U+00B7 between single spaces

bool is_fresh_reference(const std::string& reference)
{
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(reference, form);
}

class WorkspaceSecrets : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KeyringPeer::shared().ready()) << "no private gnome-keyring could be started";
        std::string stem = fresh_service_stem();
        services = { stem + ".app.internal", stem + ".old.internal", stem + ".old.app" };
        vault_path = vault_folder.path() / "secrets.vault";
        path.set_once(vault_path);
        internal.emplace(kv, services);
        cell.emplace(path, *internal);
        sources.emplace(secrets::Sources { *cell, services.former });
        access.emplace(*sources);
        root = workspace.path();
    }

    std::optional<std::string> stored(const std::string& reference) { return read_value(access->get(reference)); }

    void seed(const std::string& reference, const std::string& value)
    {
        ASSERT_TRUE(access->set(reference, value).has_value());
    }

    // The vault's entries as PyNaCl decrypts them, with the key from the keyring.
    nlohmann::json vault_entries()
    {
        auto key = internal->master_key();
        EXPECT_TRUE(key.has_value());
        std::string plaintext = quoll::test::oracle_open(vault_path, *key);
        return nlohmann::json::parse(plaintext, nullptr, false);
    }

    std::filesystem::path write(const std::filesystem::path& relative, const std::string& text)
    {
        auto file = root / relative;
        std::filesystem::create_directories(file.parent_path());
        write_bytes(file, text);
        return file;
    }

    // A save as the store's saving operations make it: secrets out, write,
    // then prune what the file no longer references.
    template <class R>
    std::expected<void, store::StoreError> save(const std::filesystem::path& current, const std::filesystem::path& target, R copy)
    {
        auto before = store::move_secrets_out(current, copy, *access);
        if (!before)
            return std::unexpected(before.error());
        if (auto written = store::write_yaml(target, copy); !written)
            return written;
        return store::prune_after_write(*before, copy, *access);
    }

    template <class R>
    R read(const std::filesystem::path& file)
    {
        auto record = store::read_yaml<R>(file);
        EXPECT_TRUE(record.has_value()) << record.error().message();
        return record ? *record : R {};
    }

    TempFolder vault_folder;
    TempFolder workspace;
    std::filesystem::path root;
    std::filesystem::path vault_path;
    istore::Services services;
    istore::RealKv kv;
    vstore::PathSlot path;
    std::optional<istore::InternalStore> internal;
    std::optional<vstore::Cell> cell;
    std::optional<secrets::Sources> sources;
    std::optional<secrets::SourcesAccess> access;
};

store::Variable variable(std::string key, std::string value, bool secret, std::string reference = "")
{
    return { .key = std::move(key), .value = std::move(value), .enabled = true, .secret = secret, .script = false,
        .reference = std::move(reference) };
}

store::StoredRequest request_named(std::string name)
{
    store::StoredRequest request;
    request.id = "11111111-2222-4333-8444-555555555555";
    request.name = std::move(name);
    request.method = "GET";
    request.auth = model::NoAuth {};
    return request;
}

TEST_F(WorkspaceSecrets, SavingMovesEverySecretIntoTheVaultUnderFreshReferences)
{
    seed("kept-ref", "kept value");
    auto request = request_named("Get users");
    request.variables = {
        variable("apiToken", "variable-secret-1", true),
        variable("kept", "", true, "kept-ref"),
        variable("templated", "{{still moved}}", true),
        variable("plain", "plain value", false),
    };
    request.auth = model::BearerAuth { .token = "bearer-secret-2", .token_ref = "", .secret = true };
    request.tls.client_cert_password = "tls-password-3";
    request.tls.client_key_pem = "-----BEGIN PRIVATE KEY-----\nkey-4\n-----END PRIVATE KEY-----\n";
    auto file = root / "get-users.request.yaml";
    ASSERT_TRUE(save(file, file, request).has_value());

    std::string text = read_bytes(file);
    for (const char* secret : { "variable-secret-1", "bearer-secret-2", "tls-password-3", "key-4", "still moved" })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;

    auto saved = read<store::StoredRequest>(file);
    ASSERT_EQ(saved.variables.size(), 4u);
    const auto& bearer = std::get<model::BearerAuth>(saved.auth);
    const std::pair<std::string, std::string> moved[] = {
        { saved.variables[0].reference, "variable-secret-1" },
        { saved.variables[2].reference, "{{still moved}}" },
        { bearer.token_ref, "bearer-secret-2" },
        { saved.tls.client_cert_password_ref, "tls-password-3" },
        { saved.tls.client_key_pem_ref, request.tls.client_key_pem },
    };
    auto entries = vault_entries();
    for (const auto& [reference, value] : moved) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(is_fresh_reference(reference)) << reference;
        EXPECT_EQ(entries.value(reference, "<absent>"), value);
    }
    EXPECT_EQ(saved.variables[0].value, "");
    EXPECT_EQ(bearer.token, "");
    EXPECT_EQ(saved.tls.client_cert_password, "");
    EXPECT_EQ(saved.tls.client_key_pem, "");
    // An empty value beside a reference keeps the stored one.
    EXPECT_EQ(saved.variables[1].reference, "kept-ref");
    EXPECT_EQ(entries.value("kept-ref", "<absent>"), "kept value");
    EXPECT_EQ(saved.variables[3].value, "plain value");
    EXPECT_EQ(saved.variables[3].reference, "");
}

// The sound order: a value whose `secret` flag was turned off is deleted only
// once the file that no longer refers to it has been written.
TEST_F(WorkspaceSecrets, ASecretTurnedOffIsDeletedOnlyAfterTheFileIsWritten)
{
    seed("ref-1", "hidden");
    auto request = request_named("Login");
    request.variables = { variable("password", "", true, "ref-1") };
    auto file = root / "login.request.yaml";
    ASSERT_TRUE(store::write_yaml(file, request).has_value());

    auto edited = request;
    edited.variables[0].secret = false;
    edited.variables[0].value = "now in clear";
    // The write fails: the target's name is taken by a folder.
    auto blocked = root / "blocked.request.yaml";
    std::filesystem::create_directories(blocked / "occupied");
    auto failed = save(file, blocked, edited);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, store::StoreError::Code::Io);
    EXPECT_EQ(stored("ref-1"), "hidden");
    EXPECT_EQ(read<store::StoredRequest>(file).variables[0].reference, "ref-1");

    ASSERT_TRUE(save(file, file, edited).has_value());
    auto saved = read<store::StoredRequest>(file);
    EXPECT_EQ(saved.variables[0].reference, "");
    EXPECT_EQ(saved.variables[0].value, "now in clear");
    EXPECT_EQ(stored("ref-1"), std::nullopt);
    EXPECT_FALSE(vault_entries().contains("ref-1"));
}

// How each credential field is saved, from a file that already refers to
// "old-ref" (holding "old value"), with the record as edited.
struct CredentialCase {
    const char* name;
    model::Auth edited;
    model::Auth expected_in_file; // "<fresh>" stands for a new reference
    bool old_value_kept;
};

std::vector<CredentialCase> credential_cases()
{
    model::OAuth2Auth oauth;
    oauth.grant = model::OAuth2Auth {}.grant;
    oauth.access_token = "access-token-in-memory";
    oauth.token_ref = "old-ref";
    model::OAuth2Auth oauth_saved = oauth;
    oauth_saved.access_token = "";

    model::ApiKeyAuth api_clear;
    api_clear.key = "X-Key";
    api_clear.value = "typed in clear";
    api_clear.value_ref = "old-ref";
    model::ApiKeyAuth api_clear_saved = api_clear;
    api_clear_saved.value_ref = "";

    model::ApiKeyAuth api_empty_off;
    api_empty_off.value_ref = "old-ref";

    return {
        { "a template token stays in the file and its old value is pruned",
            model::BearerAuth { .token = "{{token}}", .token_ref = "old-ref", .secret = true },
            model::BearerAuth { .token = "{{token}}", .token_ref = "", .secret = true }, false },
        { "a new value replaces the reference's value under a fresh reference",
            model::BasicAuth { .username = "u", .password = "new secret", .password_ref = "", .secret = true },
            model::BasicAuth { .username = "u", .password = "", .password_ref = "<fresh>", .secret = true }, false },
        { "an empty field with the secret flag on keeps the stored value",
            model::DigestAuth { .username = "u", .password = "", .password_ref = "old-ref", .secret = true },
            model::DigestAuth { .username = "u", .password = "", .password_ref = "old-ref", .secret = true }, true },
        { "an API key typed in clear with the flag off drops the reference", api_clear, api_clear_saved, false },
        { "an empty field with the flag off keeps the reference", api_empty_off, api_empty_off, true },
        { "an OAuth access token never reaches the file; its token reference stays", oauth, oauth_saved, true },
        { "changing the scheme lets the old reference go", model::NoAuth {}, model::NoAuth {}, false },
    };
}

TEST_F(WorkspaceSecrets, CredentialsAreSavedByTheirRules)
{
    for (const auto& c : credential_cases()) {
        SCOPED_TRACE(c.name);
        seed("old-ref", "old value");
        auto file = root / "cred.request.yaml";
        auto request = request_named("Cred");
        request.auth = model::BearerAuth { .token = "", .token_ref = "old-ref", .secret = true };
        ASSERT_TRUE(store::write_yaml(file, request).has_value());

        request.auth = c.edited;
        ASSERT_TRUE(save(file, file, request).has_value());
        auto saved = read<store::StoredRequest>(file).auth;
        auto expected = c.expected_in_file;
        auto refs = store::auth_secret_refs(saved);
        if (auto* basic = std::get_if<model::BasicAuth>(&expected); basic && basic->password_ref == "<fresh>") {
            ASSERT_EQ(refs.size(), 1u);
            EXPECT_TRUE(is_fresh_reference(refs[0]));
            EXPECT_EQ(stored(refs[0]), "new secret");
            basic->password_ref = refs[0];
        }
        EXPECT_EQ(quoll::codec::to_json_compact(saved), quoll::codec::to_json_compact(expected));
        EXPECT_EQ(stored("old-ref"), c.old_value_kept ? std::optional<std::string>("old value") : std::nullopt);
    }
}

TEST_F(WorkspaceSecrets, AStoredTemplateComesBackIntoTheFile)
{
    seed("tls-ref", "{{clientPassword}}");
    seed("key-ref", "{{pem}}");
    auto request = request_named("Mutual TLS");
    request.tls.client_cert_password_ref = "tls-ref";
    request.tls.client_key_pem_ref = "key-ref";
    auto file = root / "mutual-tls.request.yaml";
    ASSERT_TRUE(store::write_yaml(file, request).has_value());

    ASSERT_TRUE(save(file, file, request).has_value());
    auto saved = read<store::StoredRequest>(file);
    EXPECT_EQ(saved.tls.client_cert_password, "{{clientPassword}}");
    EXPECT_EQ(saved.tls.client_cert_password_ref, "");
    EXPECT_EQ(saved.tls.client_key_pem, "{{pem}}");
    EXPECT_EQ(saved.tls.client_key_pem_ref, "");
    EXPECT_EQ(stored("tls-ref"), std::nullopt);
    EXPECT_EQ(stored("key-ref"), std::nullopt);
}

TEST_F(WorkspaceSecrets, GlobalsEnvironmentsAndFolderSettingsSaveAlike)
{
    seed("global-old", "g");
    store::WorkspaceMeta meta { .name = "WS", .globals = { variable("region", "", true, "global-old") } };
    auto meta_file = root / "quoll.workspace.yaml";
    ASSERT_TRUE(store::write_yaml(meta_file, meta).has_value());
    meta.globals = { variable("apiHost", "global-secret", true) };
    ASSERT_TRUE(save(meta_file, meta_file, meta).has_value());
    auto saved_meta = read<store::WorkspaceMeta>(meta_file);
    EXPECT_EQ(stored(saved_meta.globals[0].reference), "global-secret");
    EXPECT_EQ(stored("global-old"), std::nullopt);

    store::Environment environment { .id = "e", .name = "Prod", .color = "", .variables = { variable("k", "env-secret", true) } };
    auto env_file = root / ".env" / "prod.env.yaml";
    ASSERT_TRUE(save(env_file, env_file, environment).has_value());
    EXPECT_EQ(stored(read<store::Environment>(env_file).variables[0].reference), "env-secret");

    store::FolderSettings settings;
    settings.auth = model::SigV4Auth { .access_key = "AKIA", .secret_key = "aws-secret", .secret_key_ref = "", .secret = true,
        .session_token = "session stays", .region = "eu", .service = "s3" };
    auto settings_file = root / "api" / "settings.yaml";
    ASSERT_TRUE(save(settings_file, settings_file, settings).has_value());
    auto sigv4 = std::get<model::SigV4Auth>(read<store::FolderSettings>(settings_file).auth);
    EXPECT_EQ(sigv4.secret_key, "");
    EXPECT_EQ(sigv4.session_token, "session stays");
    EXPECT_EQ(stored(sigv4.secret_key_ref), "aws-secret");
}

// A failing secret store ends the save before anything is written; the value
// stays in the caller's copy.
TEST_F(WorkspaceSecrets, AFailingStoreLeavesTheFileUnwritten)
{
    auto request = request_named("Reserved");
    request.variables = { variable("v", "value", true, "vault.master-key") };
    auto copy = request;
    auto before = store::move_secrets_out(root / "reserved.request.yaml", copy, *access);
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error().message(), "reserved reference");
    EXPECT_EQ(copy.variables[0].value, "value");
}

TEST_F(WorkspaceSecrets, CloningGivesTheCopyValuesOfItsOwn)
{
    seed("var-ref", "variable value");
    seed("client-ref", "client secret");
    seed("token-ref", "oauth token");
    seed("tls-ref", "tls password");
    model::OAuth2Auth oauth;
    oauth.client_secret_ref = "client-ref";
    oauth.token_ref = "token-ref";
    auto request = request_named("Source");
    request.variables = {
        variable("stored", "", true, "var-ref"),
        variable("nothing stored", "", true, "unstored-ref"),
        variable("plain", "p", false, "plain-ref"),
    };
    request.auth = oauth;
    request.tls.client_cert_password_ref = "tls-ref";

    auto copy = request;
    ASSERT_TRUE(store::reissue_item_secrets(copy.variables, copy.auth, &copy.tls, *access).has_value());
    const auto& copied_oauth = std::get<model::OAuth2Auth>(copy.auth);
    const std::pair<std::string, std::string> reissued[] = {
        { copy.variables[0].reference, "variable value" },
        { copied_oauth.client_secret_ref, "client secret" },
        { copied_oauth.token_ref, "oauth token" },
        { copy.tls.client_cert_password_ref, "tls password" },
    };
    for (const auto& [reference, value] : reissued) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(is_fresh_reference(reference)) << reference;
        EXPECT_EQ(stored(reference), value);
    }
    EXPECT_EQ(copy.variables[1].reference, "");
    EXPECT_EQ(copy.variables[2].reference, "plain-ref"); // only secret variables count
    EXPECT_EQ(copy.tls.client_key_pem_ref, "");
    for (const auto& [reference, value] : { std::pair { "var-ref", "variable value" }, { "client-ref", "client secret" },
             { "token-ref", "oauth token" }, { "tls-ref", "tls password" } })
        EXPECT_EQ(stored(reference), value) << "the source keeps " << reference;
}

TEST_F(WorkspaceSecrets, CredentialTemplatesNeedAUsableInside)
{
    const struct {
        const char* text;
        bool is_template;
    } cases[] = {
        { "{{x}}", true },
        { "{{ }}", true }, // a blank inside counts, though substitution finds no value for it
        { "Bearer {{token}} trailing", true },
        { "{{a {{b}}", true }, // the first "{{" has no usable ending; the search goes on after it
        { "{{}}", false },
        { "{{x}", false },
        { "{{{x}}", false },
        { "{{a\nb}}", false },
        { "plain secret", false },
        { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(access->has_var_token(c.text), c.is_template);
    }
}

const char* REQUEST_WITH_SECRETS = R"(id: r
name: {name}
method: GET
variables:
  - key: token
    secret: true
    reference: {var}
  - key: plain
    value: x
    reference: {plain}
auth:
  type: bearer
  token: ""
  tokenRef: {auth}
  secret: true
tls:
  clientCertPasswordRef: {tls}
)";

std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& fields)
{
    for (const auto& [name, value] : fields) {
        std::string placeholder = "{" + name + "}";
        for (size_t at; (at = text.find(placeholder)) != std::string::npos;)
            text.replace(at, placeholder.size(), value);
    }
    return text;
}

std::string request_file(const std::string& name, const std::string& prefix)
{
    return filled(REQUEST_WITH_SECRETS,
        { { "name", name }, { "var", prefix + "-var" }, { "plain", prefix + "-plain" }, { "auth", prefix + "-auth" },
            { "tls", prefix + "-tls" } });
}

TEST_F(WorkspaceSecrets, PurgingAFolderDeletesWhatEveryFileBelowItReferences)
{
    write("api/settings.yaml", "variables:\n  - key: s\n    secret: true\n    reference: settings-var\n"
                               "auth:\n  type: basic\n  password: ''\n  passwordRef: settings-auth\n");
    write("api/list.request.yaml", request_file("List", "list"));
    write("api/.hidden/deep/old.request.yaml", request_file("Old", "hidden"));
    write("api/broken.request.yaml", "id: [unclosed\n");
    write("api/nested.env.yaml", "id: e\nname: Nested\nvariables:\n  - key: k\n    secret: true\n    reference: nested-env\n");
    write("outside/linked.request.yaml", request_file("Linked", "linked"));
    std::filesystem::create_symlink(root / "outside" / "linked.request.yaml", root / "api" / "link.request.yaml");
    std::filesystem::create_symlink(root / "outside", root / "api" / "linked-folder");
    write(".env/prod.env.yaml", "id: p\nname: Prod\nvariables:\n  - key: k\n    secret: true\n    reference: prod-env\n");

    const std::vector<std::string> below = { "settings-var", "settings-auth", "list-var", "list-auth", "list-tls",
        "hidden-var", "hidden-auth", "hidden-tls", "nested-env" };
    const std::vector<std::string> kept = { "list-plain", "linked-var", "linked-auth", "linked-tls", "prod-env" };
    for (const auto& reference : below)
        seed(reference, "v");
    for (const auto& reference : kept)
        seed(reference, "v");

    ASSERT_TRUE(store::purge_secrets(root / "api", *access).has_value());
    for (const auto& reference : below)
        EXPECT_EQ(stored(reference), std::nullopt) << reference;
    for (const auto& reference : kept)
        EXPECT_EQ(stored(reference), "v") << reference;

    ASSERT_TRUE(store::purge_secrets(root / ".env" / "prod.env.yaml", *access).has_value());
    EXPECT_EQ(stored("prod-env"), std::nullopt);
    EXPECT_TRUE(store::purge_secrets(root / "no such thing", *access).has_value());
}

TEST_F(WorkspaceSecrets, PurgeAndScanStopAtTheFirstStoreFailure)
{
    write("r.request.yaml", request_file("R", "vault.reserved"));
    auto purged = store::purge_secrets(root, *access);
    ASSERT_FALSE(purged.has_value());
    EXPECT_EQ(purged.error().code, store::StoreError::Code::Secret);
    EXPECT_EQ(purged.error().message(), "reserved reference");
    auto scanned = store::scan_missing_secrets(root, *access);
    ASSERT_FALSE(scanned.has_value());
    EXPECT_EQ(scanned.error().message(), "reserved reference");
}

TEST_F(WorkspaceSecrets, MissingSecretsAreListedOnceWithTheFirstLabel)
{
    write("quoll.workspace.yaml", "name: WS\nglobals:\n  - key: g\n    secret: true\n    reference: global-missing\n");
    write("a.request.yaml", filled(REQUEST_WITH_SECRETS,
                                { { "name", "Alpha" }, { "var", "shared" }, { "plain", "plain-missing" }, { "auth", "a-auth" },
                                    { "tls", "''" } }));
    write("b.request.yaml", filled(REQUEST_WITH_SECRETS,
                                { { "name", "Beta" }, { "var", "shared" }, { "plain", "''" }, { "auth", "stored-ref" },
                                    { "tls", "b-tls" } }));
    write("c.request.yaml", "id: c\nname: Gamma\nmethod: GET\nauth:\n  type: oauth2\n  clientSecretRef: c-client\n"
                            "  tokenRef: token-missing\n");
    write("d.request.yaml", "id: [broken\n");
    write("bad\xFF/settings.yaml", "variables:\n  - key: x\n    secret: true\n    reference: odd-folder\n");
    write("Users/settings.yaml", "auth:\n  type: apiKey\n  key: K\n  value: ''\n  valueRef: users-key\n");
    write(".env/prod.env.yaml", "id: p\nname: Prod\nvariables:\n  - key: k\n    secret: true\n    reference: env-missing\n");
    write(".git/x.request.yaml", request_file("Git", "git"));
    write(".quoll/x.request.yaml", request_file("State", "state"));
    write(".larkspur/x.request.yaml", request_file("Former", "former"));
    seed("stored-ref", "present");

    auto missing = store::scan_missing_secrets(root, *access);
    ASSERT_TRUE(missing.has_value()) << missing.error().message();
    // Entries in byte order of their names: ".env", "Users", "a…", "b…",
    // "bad\xFF", "c…".
    const store::MissingSecrets expected = {
        { "env-missing", "env Prod" + DOT + "variable k" },
        { "users-key", "Users settings" + DOT + "API key value" },
        { "shared", "Alpha" + DOT + "variable token" },
        { "a-auth", "Alpha" + DOT + "Bearer token" },
        { "b-tls", "Beta" + DOT + "client-key password" },
        { "odd-folder", "folder settings" + DOT + "variable x" },
        { "c-client", "Gamma" + DOT + "OAuth client secret" },
    };
    EXPECT_EQ(*missing, expected);
    EXPECT_EQ(quoll::codec::to_json_compact(missing->front()),
        "{\"reference\":\"env-missing\",\"label\":\"env Prod \xC2\xB7 variable k\"}");

    auto nowhere = store::scan_missing_secrets(root / "does not exist", *access);
    ASSERT_TRUE(nowhere.has_value());
    EXPECT_TRUE(nowhere->empty());
}

// The keyring holds the vault key and nothing else of ours; a value the
// former identity kept there moves into the vault the first time it is read,
// here by the missing-secret lookup, which then finds it present.
TEST_F(WorkspaceSecrets, TheKeyringHoldsOnlyTheVaultKeyAndFormerValuesMoveIntoTheVault)
{
    ASSERT_TRUE(command_output("printf 'former value' | secret-tool store --label=old service '" + services.former
        + "' username former-ref").has_value());
    write("old.request.yaml", filled(REQUEST_WITH_SECRETS,
                                  { { "name", "Old" }, { "var", "former-ref" }, { "plain", "''" }, { "auth", "''" }, { "tls", "''" } }));
    auto request = request_named("New");
    request.variables = { variable("v", "brand new value", true) };
    auto file = root / "new.request.yaml";
    ASSERT_TRUE(save(file, file, request).has_value());

    auto missing = store::scan_missing_secrets(root, *access);
    ASSERT_TRUE(missing.has_value()) << missing.error().message();
    EXPECT_TRUE(missing->empty());
    // secret-tool fails when it finds nothing.
    EXPECT_EQ(command_output("secret-tool lookup service '" + services.former + "' username former-ref"), std::nullopt);
    auto entries = vault_entries();
    EXPECT_EQ(entries.value("former-ref", "<absent>"), "former value");
    EXPECT_EQ(entries.size(), 2u);

    auto internal_items = command_output("secret-tool search --all --unlock service '" + services.internal + "' 2>&1");
    ASSERT_TRUE(internal_items.has_value());
    std::smatch secret_line;
    ASSERT_TRUE(std::regex_search(*internal_items, secret_line, std::regex("\nsecret = (.*)\n"))) << *internal_items;
    EXPECT_TRUE(std::regex_match(secret_line[1].str(), std::regex(R"(\{"vault\.master-key":"[A-Za-z0-9+/]{43}="\})")))
        << secret_line[1].str();
    EXPECT_EQ(std::count(internal_items->begin(), internal_items->end(), '['), 1) << "one item only:\n" << *internal_items;
    for (const auto& service : { services.former, services.legacy_internal }) {
        auto items = command_output("secret-tool search --all --unlock service '" + service + "' 2>&1");
        EXPECT_EQ(items.value_or("<failed>"), "") << service;
    }
}

// The process-wide access opens the process's one vault, so these run in a
// re-executed child of the test program that exits with 0 when every check
// holds and prints what failed otherwise.
class ProcessWideStoreAccess : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void finish_child(const std::vector<std::string>& failures, const std::filesystem::path& scratch)
{
    // _Exit runs no destructors: the scratch folder goes here.
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    for (const auto& failure : failures)
        std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(stderr);
    std::_Exit(failures.empty() ? 0 : 1);
}

const std::string NO_KEYRING = "secrets unavailable: no system keyring is available \xE2\x80\x94 install and unlock GNOME "
                               "Keyring or KWallet (Secret Service), then restart Quoll (";

[[noreturn]] void workspace_no_secret_service_child()
{
    std::vector<std::string> failures;
    auto check = [&](bool holds, const std::string& what) {
        if (!holds)
            failures.push_back(what);
    };
    TempFolder folder;
    quoll::test::PrivateBus bare;
    if (!bare.start(folder.path()))
        finish_child({ "no bus" }, folder.path());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bare.address().c_str(), 1);
    secrets::init(folder.path() / "data" / "secrets.vault");
    auto root = folder.path() / "ws";
    std::filesystem::create_directories(root);
    write_bytes(root / "r.request.yaml", "id: r\nname: R\nmethod: GET\nvariables:\n  - key: k\n    secret: true\n    reference: ref\n");

    store::StoredRequest request = request_named("New");
    request.variables = { variable("k", "value", true) };
    std::vector<std::string> texts;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto missing = store::scan_missing_secrets(root, secrets::store_access());
        texts.push_back(missing ? "no error" : missing.error().message());
        auto copy = request;
        auto moved = store::move_secrets_out(root / "new.request.yaml", copy, secrets::store_access());
        texts.push_back(moved ? "no error" : moved.error().message());
        check(copy.variables[0].value == "value", "the value left the record");
    }
    for (const auto& text : texts) {
        check(text.starts_with(NO_KEYRING) && text.ends_with(")"), "text: " + text);
        check(text.find("secrets unavailable: ", 1) == std::string::npos, "prefix twice: " + text);
        check(text.size() > NO_KEYRING.size() + 1, "no keyring client text: " + text);
    }
    check(!std::filesystem::exists(folder.path() / "data"), "vault written");
    bare.stop();
    finish_child(failures, folder.path());
}

[[noreturn]] void keyring_child()
{
    std::vector<std::string> failures;
    auto check = [&](bool holds, const std::string& what) {
        if (!holds)
            failures.push_back(what);
    };
    TempFolder folder;
    secrets::init(folder.path() / "secrets.vault");
    auto& access = secrets::store_access();
    check(access.has_var_token("Bearer {{token}}") && !access.has_var_token("{{}} {{a\nb}} {{x}"), "template test");
    auto request = request_named("R");
    request.variables = { variable("k", "process-wide value", true) };
    auto before = store::move_secrets_out(folder.path() / "r.request.yaml", request, access);
    check(before.has_value(), "persist");
    check(read_value(access.get(request.variables[0].reference)) == "process-wide value", "stored");
    check(read_value(secrets::get(request.variables[0].reference)) == "process-wide value", "same store");
    finish_child(failures, folder.path());
}

TEST_F(ProcessWideStoreAccess, NoSecretServiceOnTheBusFailsEveryAccessWithTheKeyringText)
{
    EXPECT_EXIT(workspace_no_secret_service_child(), testing::ExitedWithCode(0), "");
}

TEST_F(ProcessWideStoreAccess, ReachesTheProcessSecretStore)
{
    ASSERT_TRUE(KeyringPeer::shared().ready());
    EXPECT_EXIT(keyring_child(), testing::ExitedWithCode(0), "");
}

}
