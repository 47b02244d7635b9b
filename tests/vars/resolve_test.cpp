/*
 * Checks how a saved request becomes the spec that is sent, using a workspace on disk with nested
 * folders. Settings pass from the preferences through the root and each folder to the request,
 * while variables are folded from globals, folders, environment and request, with overrides last.
 * Most tests go through `saved` or `failure`, which wrap `spec_for_saved`; others call
 * `spec_for_with` or `tls_for` with sources built in memory, so that they can choose the script
 * policy. The preferences are process-wide, so their effect is tested in child processes.
 */
#include "vars/resolve.h"

#include "process_secrets.h"
#include "value_scripts_double.h"
#include "vars/resolve_internal.h"
#include "workspace_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

namespace model = quoll::model;
namespace resolve = quoll::resolve;
namespace store = quoll::store;
namespace vars = quoll::vars;
using quoll::test::FixtureWorkspace;
using quoll::test::process_secrets_ready;
using quoll::test::store_secret;
using resolve::Overrides;
using resolve::SecretReads;

namespace {

// Stores two new secrets for each test and writes their references into a workspace of its own, so
// a test may rewrite files without disturbing the others.
class Resolution : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(process_secrets_ready()) << "no private gnome-keyring could be started";
        api_key_ref = store_secret("stored-api-key");
        password_ref = store_secret("stored-password");
        workspace.emplace(api_key_ref, password_ref);
    }

    // Resolves with the usual choices: the Staging environment, no overrides, secrets read at
    // once. A failure is recorded and an empty output returned, so the test goes on and its later
    // checks fail as well.
    resolve::ResolveOutput saved(const std::filesystem::path& request, std::optional<Overrides> overrides = std::nullopt,
        SecretReads reads = SecretReads::Now, std::optional<std::string> environment = "Staging")
    {
        auto out = resolve::spec_for_saved(workspace->root(), request, environment, overrides, reads);
        EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
        return out ? std::move(*out) : resolve::ResolveOutput {};
    }

    // The counterpart of `saved` for requests that must not resolve. If one does, the text
    // `(resolved)` takes the place of the message, so the comparison shows what happened.
    std::string failure(const std::filesystem::path& request, std::optional<Overrides> overrides,
        std::optional<std::string> environment = "Staging", SecretReads reads = SecretReads::Now)
    {
        auto out = resolve::spec_for_saved(workspace->root(), request, environment, overrides, reads);
        EXPECT_FALSE(out.has_value());
        return out ? std::string("(resolved)") : out.error().message();
    }

    std::string api_key_ref;
    std::string password_ref;
    // Optional because the workspace can be built only after `SetUp` has obtained the two
    // references.
    std::optional<FixtureWorkspace> workspace;
};

TEST_F(Resolution, ChainHasDefaultsRootThenEveryFolderOutermostFirst)
{
    const auto& root = workspace->root();
    // The redirect flag is left unset on purpose, so the first level must fill it with the
    // built-in `true` while 5000 and 7 come from the preferences.
    auto prefs = quoll::prefs::AppPrefs { 5000, std::nullopt, 7 };
    auto top = resolve::inheritance_chain(root, workspace->top(), prefs);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].timeout_ms, 5000u);
    EXPECT_EQ(top[0].follow_redirects, true);
    EXPECT_EQ(top[0].max_redirects, 7u);
    EXPECT_EQ(top[1].pre_script, "// root");

    auto deep = resolve::inheritance_chain(root, workspace->deep(), prefs);
    // Six levels: the defaults, the root, then the folders `a`, `b`, `c` and `d`. Index 2 is
    // therefore `a`, and the time-out at 3, the redirect flag at 4 and the limit at 5 belong to
    // `b`, `c` and `d`.
    ASSERT_EQ(deep.size(), 6u);
    EXPECT_EQ(deep[2].variables.at(1).key, "inA");
    EXPECT_EQ(deep[3].timeout_ms, 0u);
    EXPECT_EQ(deep[4].follow_redirects, false);
    EXPECT_EQ(deep[5].max_redirects, 3u);

    // A trailing slash on the root must not add or drop a level when the folders between root and
    // request are worked out.
    auto with_slash = resolve::inheritance_chain(root.string() + "/", workspace->deep(), prefs);
    EXPECT_EQ(with_slash, deep);
    EXPECT_EQ(resolve::inheritance_chain(root, {}, prefs).size(), 2u);
    // The request lies above the given root, so no folder levels apply, but the defaults and the
    // settings of that root still do.
    EXPECT_EQ(resolve::inheritance_chain(root / "a", workspace->top(), prefs).size(), 2u) << "outside the root";
}

TEST_F(Resolution, DeepRequestInheritsHeadersScriptsAndSettings)
{
    auto out = saved(workspace->deep());
    const auto& spec = out.spec;
    EXPECT_EQ(spec.method, "POST");
    EXPECT_EQ(spec.url, "https://{{host}}/deep/{{inD}}") << "references stay for the engine";
    // Inherited headers come first and the request's own follow. The root's `X-Trace: root` is
    // missing because the request has `x-trace`, which replaces it although it is disabled;
    // switching a header off in the request is thus a way to suppress an inherited one.
    EXPECT_EQ(spec.headers, (model::KeyValues {
                                { "Accept", "application/json", true },
                                { "a", "2", true },
                                { "B", "1", true },
                                { "x-trace", "mine", false },
                                { "Own", "{{shared}}", true },
                            }));
    // Scripts are joined, not replaced: outermost first, the request's last, one line break
    // between them. Levels that contribute no script leave no empty line.
    EXPECT_EQ(spec.pre_script, "// root\nconsole.log('b')\nreq");
    EXPECT_EQ(spec.post_script, "after-b\nafter-req");
    EXPECT_EQ(spec.timeout_ms, 0u) << "a folder's 0 wins over the preference";
    EXPECT_FALSE(spec.follow_redirects);
    EXPECT_EQ(spec.max_redirects, 3u);
    // Nothing between the root and the request sets its own authentication, so the root's token
    // comes down through four folders.
    EXPECT_EQ(spec.auth, model::Auth(model::BearerAuth { "root-token", "", false }));
}

TEST_F(Resolution, VariablesFollowScopeOrder)
{
    auto out = saved(workspace->deep());
    // The whole map is compared, so a stray name fails the test as much as a wrong value.
    // `workspaceDir` is supplied by the resolution itself and holds the root path.
    EXPECT_EQ(out.spec.vars, (vars::VarMap {
                                 { "apiKey", "stored-api-key" },
                                 { "host", "staging.example" },
                                 { "inA", "a" },
                                 { "inD", "d" },
                                 { "onlyGlobal", "g" },
                                 { "password", "stored-password" },
                                 { "shared", "from-request" },
                                 { "workspaceDir", workspace->root().string() },
                             }));
    EXPECT_EQ(out.spec.secret_vars, (std::vector<std::string> { "apiKey", "password" }));
    EXPECT_EQ(out.secret_refs, (std::map<std::string, std::string> { { "apiKey", api_key_ref }, { "password", password_ref } }));
    EXPECT_TRUE(out.withheld_vars.empty());
    EXPECT_FALSE(out.auth_withheld);
    EXPECT_FALSE(out.tls_withheld);

    // Without the request's own definition the environment's value wins.
    workspace->write("a/b/c/d/deep.request.yaml", "id: deep\nname: Deep\nmethod: GET\n"
                                                  "variables:\n  - { key: shared, value: x, enabled: false }\n"
                                                  "  - { key: workspaceDir, value: mine }\n");
    out = saved(workspace->deep());
    // A disabled definition does not count as one, so `shared` falls back to the environment.
    // `workspaceDir` behaves like an ordinary name and gives way to the request's own.
    EXPECT_EQ(out.spec.vars.at("shared"), "from-env");
    EXPECT_EQ(out.spec.vars.at("workspaceDir"), "mine");
    // Without an environment the next level down shows: `shared` comes from folder `a` and `host`
    // from the globals. Together with the checks above this fixes the order globals, folders,
    // environment, request.
    out = saved(workspace->deep(), std::nullopt, SecretReads::Now, std::nullopt);
    EXPECT_EQ(out.spec.vars.at("shared"), "from-a");
    EXPECT_EQ(out.spec.vars.at("host"), "global.example");
}

TEST_F(Resolution, RequestAtTheRootSeesDefaultsAndRootOnly)
{
    auto out = saved(workspace->top());
    EXPECT_EQ(out.spec.headers, (model::KeyValues { { "X-Trace", "root", true }, { "Accept", "application/json", true } }));
    EXPECT_EQ(out.spec.pre_script, "// root");
    EXPECT_FALSE(out.spec.vars.contains("inA"));
    EXPECT_FALSE(out.spec.vars.contains("rootOnly"));
    EXPECT_EQ(out.spec.auth, model::Auth(model::BearerAuth { "root-token", "", false }));

    workspace->write("settings.yaml", "headers: []\n");
    out = saved(workspace->top());
    EXPECT_EQ(out.spec.auth, model::Auth(model::NoAuth {})) << "every entry inherits";
    // Settings that cannot be parsed do not stop the request from resolving; the level simply
    // contributes nothing.
    workspace->write("settings.yaml", "{{ not yaml");
    out = saved(workspace->top());
    EXPECT_EQ(out.spec.auth, model::Auth(model::NoAuth {})) << "a broken settings file inherits everything";
}

TEST_F(Resolution, OverridesWinAndUntrustedOnesMayNotReplaceSecrets)
{
    // The trailing `false` marks the set as not trusted. Such a set may still replace plain
    // variables and add names that no scope defines.
    auto plain = Overrides { { { "shared", "from-override" }, { "fresh", "new" } }, false };
    auto out = saved(workspace->deep(), plain);
    EXPECT_EQ(out.spec.vars.at("shared"), "from-override");
    EXPECT_EQ(out.spec.vars.at("fresh"), "new");

    struct Row {
        const char* name;
        std::map<std::string, std::string> values;
        std::string expected;
    };
    // One secret name is enough to refuse the whole set, and the message names just the secrets,
    // so `shared` is not listed. The order of names does not depend on how the row is written,
    // since a `std::map` is walked by key: `apiKey` comes before `password`.
    const std::vector<Row> rows = {
        { "one secret", { { "password", "x" }, { "shared", "y" } }, "cannot override secret variable(s): password" },
        { "two secrets in byte order", { { "password", "x" }, { "apiKey", "y" } },
            "cannot override secret variable(s): apiKey, password" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failure(workspace->deep(), Overrides { row.values, false }), row.expected);
    }

    auto trusted = Overrides::trusted_set();
    trusted.values = { { "password", "typed" } };
    out = saved(workspace->deep(), trusted);
    EXPECT_EQ(out.spec.vars.at("password"), "typed");
    // A typed value is no longer the stored secret, so `password` leaves the list of secret
    // variables while `apiKey` stays.
    EXPECT_EQ(out.spec.secret_vars, (std::vector<std::string> { "apiKey" }));
}

TEST_F(Resolution, DeferredSecretsAreEmptyAndTheStoreIsNotAsked)
{
    // A reserved reference makes any read of it fail: with secrets read now
    // the resolution fails, deferred it never reads.
    workspace->write("a/b/c/d/deep.request.yaml", "id: deep\nname: Deep\nmethod: GET\nvariables:\n"
                                                  "  - { key: token, secret: true, reference: vault.reserved }\n"
                                                  "  - { key: noRef, value: typed-secret, secret: true }\n"
                                                  "  - { key: off, secret: true, reference: vault.off, enabled: false }\n");
    EXPECT_EQ(failure(workspace->deep(), std::nullopt), quoll::secrets::SecretError::reserved().message());

    auto out = saved(workspace->deep(), std::nullopt, SecretReads::Deferred);
    EXPECT_EQ(out.spec.vars.at("token"), "");
    EXPECT_EQ(out.spec.vars.at("apiKey"), "");
    // Deferring holds back a secret's own text as well, not just what the store would give:
    // `typed-secret` does not appear. A disabled secret is absent altogether rather than empty.
    EXPECT_EQ(out.spec.vars.at("noRef"), "");
    EXPECT_FALSE(out.spec.vars.contains("off"));
    // `noRef` is missing here since it has no reference to read later, yet it still counts as
    // secret in the list below.
    EXPECT_EQ(out.secret_refs, (std::map<std::string, std::string> {
                                   { "apiKey", api_key_ref }, { "password", password_ref }, { "token", "vault.reserved" } }));
    // The names come in the order in which they are defined, not sorted: `token` stands before
    // `noRef` as in the request.
    EXPECT_EQ(out.spec.secret_vars, (std::vector<std::string> { "apiKey", "password", "token", "noRef" }));
}

TEST_F(Resolution, EnvironmentIsChosenByItsExactName)
{
    // The environment exists as `Staging`, so a different letter case alone makes the lookup fail.
    EXPECT_EQ(failure(workspace->top(), std::nullopt, "staging"), "environment not found: staging");
    EXPECT_EQ(failure(workspace->top(), std::nullopt, "Nope"), "environment not found: Nope");
    // No environment is asked for, so the absent request file is what fails, and it is reported as
    // an input/output error.
    auto missing = resolve::spec_for_saved(workspace->root(), workspace->root() / "gone.request.yaml", std::nullopt,
        std::nullopt, SecretReads::Now);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, store::StoreError::Code::Io);
}

TEST_F(Resolution, ValueScriptsRunOnlyWhenTrusted)
{
    store::StoredRequest request;
    request.method = "GET";
    // The fields are key, value, enabled, secret, script and reference. Both are script variables,
    // so the second field holds an expression and not a finished value.
    request.variables = { { "computed", "text:42", true, false, true, "" }, { "seeKey", "see:apiKey", true, false, true, "" } };
    store::Variables globals = { { "apiKey", "", true, true, false, api_key_ref } };
    auto scripts = quoll::test::scripted({ "text:42", "see:apiKey" });
    resolve::ResolveSources sources { workspace->root(), workspace->top(), std::nullopt, globals, {} };
    auto out = resolve::spec_for_with(
        sources, request, std::nullopt, SecretReads::Now, resolve::ScriptPolicy { scripts, vars::ScriptSecrets::Hidden });
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->spec.vars.at("computed"), "42");
    // Trust lets the expression run but does not open secrets to it: `apiKey` is folded before the
    // request's variables, and the script still finds it absent under `Hidden`.
    EXPECT_EQ(out->spec.vars.at("seeKey"), "<absent>");

    // The command line's path trusts no script.
    workspace->write("top.request.yaml", "id: top\nname: Top\nmethod: GET\nvariables:\n"
                                         "  - { key: computed, value: '1 + 1', script: true }\n");
    EXPECT_EQ(saved(workspace->top()).spec.vars.at("computed"), "");
}

TEST_F(Resolution, TlsForDisplay)
{
    vars::SendServices services;
    // Stands in for the registered settings of a host. It compares the full URL with the variables
    // already filled in, and gives back a path that itself contains a reference, so both
    // replacements are tested.
    services.host_tls = [](std::string_view url) -> std::optional<model::TlsConfig> {
        if (url != "https://staging.example/x")
            return std::nullopt;
        model::TlsConfig registered;
        registered.client_cert_path = "/certs/{{host}}.pem";
        return registered;
    };
    auto scripts = vars::ValueScripts::trusting_nothing();
    resolve::ScriptPolicy policy { scripts, vars::ScriptSecrets::Hidden };
    store::Environment staging { "env-staging", "Staging", "", { { "host", "staging.example", true, false, false, "" } } };
    resolve::ResolveSources sources { workspace->root(), workspace->top(), staging, {}, {} };
    auto shown = resolve::tls_for(sources, "https://{{host}}/x", {}, {}, policy, services);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->client_cert_path, "/certs/staging.example.pem");

    // A host without registered settings gives a default configuration, not an error or an empty
    // result.
    shown = resolve::tls_for(sources, "https://other/x", {}, {}, policy, services);
    EXPECT_EQ(*shown, model::TlsConfig {});

    model::TlsConfig own;
    own.ca_cert_path = "{{host}}.ca";
    // The password is given by reference, and the result carries the text read from the store, so
    // the output of `tls_for` can contain a secret.
    own.client_cert_password_ref = password_ref;
    shown = resolve::tls_for(sources, "https://{{host}}/x", own, {}, policy, services);
    EXPECT_EQ(shown->ca_cert_path, "staging.example.ca");
    EXPECT_EQ(shown->client_cert_password, "stored-password");
}

// The preferences are the outermost level; a fresh process with a data
// folder of its own holds them.
[[noreturn]] void preferences_child(std::string prefs_json, uint64_t timeout, bool follow, uint32_t max)
{
    quoll::test::TempFolder data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    // Empty text means that no file is made at all, which is a different case from a file with
    // unusable content.
    if (!prefs_json.empty()) {
        // This name has to agree with `APP_ID`, from which the preferences path is built.
        // Otherwise the file would go unread and the cases that set a value would see the
        // defaults.
        auto folder = data.path() / "dev.quollapp.desk";
        std::filesystem::create_directories(folder);
        quoll::test::write_bytes(folder / "preferences.json", prefs_json);
    }
    // The references need not exist, because both requests are resolved with secrets deferred.
    // That spares the child process a keyring.
    FixtureWorkspace workspace("unused-1", "unused-2");
    auto top = resolve::spec_for_saved(workspace.root(), workspace.top(), std::nullopt, std::nullopt, SecretReads::Deferred);
    auto deep = resolve::spec_for_saved(workspace.root(), workspace.deep(), std::nullopt, std::nullopt, SecretReads::Deferred);
    // Each check that fails is named on standard error, which the parent
    // shows, so a failure says which setting came out wrong and as what.
    int failures = 0;
    auto check = [&](bool holds, const std::string& what) {
        if (!holds) {
            std::fprintf(stderr, "%s\n", what.c_str());
            ++failures;
        }
    };
    check(top.has_value(), "the top request does not resolve");
    check(deep.has_value(), "the deep request does not resolve");
    if (top && deep) {
        check(top->spec.timeout_ms == timeout, "top timeout " + std::to_string(top->spec.timeout_ms));
        check(top->spec.follow_redirects == follow, "top follow " + std::to_string(top->spec.follow_redirects));
        check(top->spec.max_redirects == max, "top max redirects " + std::to_string(top->spec.max_redirects));
        // The deep request's folder sets all three, so the preferences never reach it.
        check(deep->spec.timeout_ms == 0, "deep timeout " + std::to_string(deep->spec.timeout_ms));
        check(!deep->spec.follow_redirects, "deep follow " + std::to_string(deep->spec.follow_redirects));
        check(deep->spec.max_redirects == 3, "deep max redirects " + std::to_string(deep->spec.max_redirects));
    }
    std::fflush(stderr);
    // The parent sees just the exit code, so any number of failed checks is reduced to 1; which
    // ones failed stands in the error output.
    std::_Exit(failures == 0 ? 0 : 1);
}

TEST(ResolutionPreferences, UnsetSettingsComeFromThePreferences)
{
    // Preferences are read at most once per process, so each case needs a newly started program in
    // which its own file is the first one read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::string prefs_json;
        uint64_t timeout;
        bool follow;
        uint32_t max;
    };
    // The first row shows the built-in values: 30000 milliseconds, redirects followed, at most 10.
    // In the last row the string spoils the file as a whole, so the limit is 10 and not the valid
    // 2 beside it.
    const Case cases[] = {
        { "no file", "", 30'000, true, 10 },
        { "a time-out alone", R"({"timeoutMs": 5000})", 5'000, true, 10 },
        { "all three", R"({"timeoutMs":1,"followRedirects":false,"maxRedirects":2})", 1, false, 2 },
        { "a broken file counts as unset", R"({"timeoutMs":"5000","maxRedirects":2})", 30'000, true, 10 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(preferences_child(c.prefs_json, c.timeout, c.follow, c.max), testing::ExitedWithCode(0), "");
    }
}

TEST(EffectiveHeaders, NamesMeetInAnyLetterCase)
{
    store::StoredRequest request;
    request.headers = { { "İD", "own", false } };
    std::vector<store::FolderSettings> chain(2);
    // Lower-casing `İ` (U+0130) gives `i` followed by the combining dot U+0307, whose UTF-8 bytes
    // are CC 87, so this name meets the request's `İD`. The literal is split before `d` because
    // that letter is a hex digit and would be read as part of the escape.
    chain[0].headers = { { "i\xCC\x87" "d", "inherited", true }, { "", "nameless", true }, { "Keep", "k", true } };
    chain[1].headers = { { "KEEP", "deeper", true }, { "keep", "off", false } };
    // The deeper `KEEP` replaces `Keep`, and the nameless header is dropped. Disabled entries
    // differ by where they stand: in a folder `keep` is ignored and leaves `KEEP` alone, while in
    // the request `İD` replaces the inherited header and stays in the list as disabled.
    EXPECT_EQ(resolve::effective_headers(request, chain),
        (model::KeyValues { { "KEEP", "deeper", true }, { "İD", "own", false } }));
}

TEST(SecretKeys, LatestDefinitionDecides)
{
    // `a` stays secret and takes its newer reference, r3. `b` is redefined as plain, `c` is a
    // script and so not secret despite its flag, and `d` is disabled, so none of these three is
    // reported.
    store::Scopes scopes = {
        { { "a", "", true, true, false, "r1" }, { "b", "", true, true, false, "r2" }, { "c", "", true, true, true, "" } },
        { { "b", "plain", true, false, false, "" }, { "d", "", false, true, false, "r4" }, { "a", "", true, true, false, "r3" } },
    };
    EXPECT_EQ(resolve::secret_keys(scopes), (std::vector<std::string> { "a" }));
    EXPECT_EQ(resolve::secret_references(scopes), (std::map<std::string, std::string> { { "a", "r3" } }));
}

}
