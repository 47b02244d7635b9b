// Whole OpenCollection imports onto disk through the importer the command
// uses: collection folders, single-file collections, single requests and
// environments, with the secret store on a private keyring. The fixtures
// under fixtures/opencollection are checked against the format's published
// shapes; what those shapes cannot express (broken files, links, deep trees)
// is made by the tests themselves.

#include "import_fixture.h"
#include "importers/import_file.h"
#include "importers/opencollection_writing.h"
#include "store/ops/environment_ops.h"
#include "store/scan/order.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <regex>

namespace quoll::importer {
namespace {

namespace fs = std::filesystem;

using Calls = std::vector<std::pair<uint64_t, uint64_t>>;
using Texts = std::vector<std::string>;

// The path comes from a macro set at build time, so the tests find their fixtures and the node
// script from whatever working directory they are started in.
static const std::string COLLECTION_SOURCE_DIR = QUOLL_SOURCE_DIR;
// Built from the string above. Statics of one source file are initialised from top to bottom, so
// this must stay below it; moved up, it would read a string that is not constructed yet.
static const fs::path FIXTURES = fs::path(COLLECTION_SOURCE_DIR) / "tests/importers/fixtures/opencollection";

// The three literals join into one text, which is compared whole with an entry of the warnings
// list. A change of wording in the importer has to be repeated here.
static const std::string VERBATIM_SCRIPTS = "scripts were imported verbatim: they use Bruno's `bru`/`req`/`res` API, "
                                            "while Quoll scripts use `ql.*` (or the Postman-compatible `pm.*`) — expect "
                                            "to port them";

// Shared helpers for the tests below. Imports go through `import` or `import_into` to
// `import_file`, and results are read back from disk as typed records or as compact JSON. The
// workspace root, scratch folder, secret access and the `write` and `read` helpers are inherited
// from the base fixture.
class OpenCollectionImport : public test::ImportTest {
protected:
    // The common case, where the target folder is the workspace root itself, so a collection named
    // "Shop" lands in `m_root / "Shop"`.
    std::expected<ImportOutcome, ImportError> import(const fs::path& file, Calls* calls = nullptr)
    {
        return import_into(m_root, file, calls);
    }

    // Keeps `m_root` as the workspace whatever the target is, which lets a test save into a
    // subfolder or a folder elsewhere. A failed import comes back as the error value for the test
    // to inspect.
    std::expected<ImportOutcome, ImportError> import_into(const fs::path& target, const fs::path& file,
        Calls* calls = nullptr)
    {
        // Without `calls` the callback stays empty, so those tests also run the importer with no
        // progress listener. With it, the lambda holds the bare pointer, and the caller's vector
        // must outlive the import.
        Progress progress;
        if (calls)
            progress = [calls](uint64_t done, uint64_t total) { calls->push_back({ done, total }); };
        return import_file({ m_root, target, file.string() }, progress, access());
    }

    // A copy of a fixture below the scratch folder, to add to.
    fs::path copy_fixture(const std::string& name)
    {
        // Tests write extra files next to the fixture, so they work on this copy and leave the
        // source tree as it is. Just the parent is created here, as the recursive copy makes the
        // last folder itself.
        fs::path copy = m_scratch.path() / "collections" / name;
        fs::create_directories(copy.parent_path());
        fs::copy(FIXTURES / name, copy, fs::copy_options::recursive);
        return copy;
    }

    // A record's compact JSON with its id and secret-store references
    // replaced by placeholders, since they change from run to run.
    static std::string stable_json(const std::string& json)
    {
        // Matches exactly 36 characters of lower-case hex digits and hyphens, the length of a UUID
        // in text form. An id of another shape stays in the JSON and makes the comparison fail.
        static const std::regex id(R"re("id":"[0-9a-f-]{36}")re");
        // The key is captured and put back through `$1`, so `clientSecretRef` becomes
        // `"clientSecretRef":"<ref>"` and the expected text still shows which field holds the
        // reference. An empty `"reference":""` does not match and stays visible, which tells a
        // value without a reference from one that has it.
        static const std::regex ref(R"re("(\w+Ref|reference)":"[0-9a-f-]{36}")re");
        return std::regex_replace(std::regex_replace(json, id, R"("id":"<id>")"), ref, R"("$1":"<ref>")");
    }

    // Decodes the file into a record and encodes it again as JSON, so the expectations depend on
    // the stored values and not on how the YAML is laid out.
    std::string request_json(const fs::path& path) { return stable_json(codec::to_json_compact(read<store::StoredRequest>(path))); }
    std::string settings_json(const fs::path& folder)
    {
        return stable_json(codec::to_json_compact(read<store::FolderSettings>(folder / "settings.yaml")));
    }

    std::string stored_secret(const std::string& reference)
    {
        auto value = access().get(reference);
        return value && *value ? **value : "<none>";
    }
};

// Runs a script with node, which has to be on the path. Both paths are quoted because the command
// is one shell line, and the script's output is printed when its exit status is not 0.
TEST_F(OpenCollectionImport, FixturesMatchThePublishedShapes)
{
    auto result = test::run_command("node " + test::shell_quote(COLLECTION_SOURCE_DIR + "/tests/importers/opencollection_types.js")
        + " " + test::shell_quote(FIXTURES.string()));
    EXPECT_EQ(result.status, 0) << result.output;
}

// Takes one large collection through the whole import, then checks the report, the file tree, the
// order files and the records in turn. The early `ASSERT`s matter, since later lines dereference
// the outcome and index into the lists.
TEST_F(OpenCollectionImport, CollectionFolderBecomesFoldersRequestsOrderAndEnvironments)
{
    fs::path collection = copy_fixture("team-api");
    // What the walk passes over or names: hidden entries, links, other files,
    // YAML that is no request, YAML that does not read.
    write("collections/team-api/.hidden.yml", "http: {url: 'https://hidden.test'}");
    // A hidden folder must be skipped as a whole: `config.yml` has no leading dot itself, so a
    // check on file names alone would let it in as a request.
    write("collections/team-api/.git/config.yml", "http: {url: 'https://git.test'}");
    write("collections/team-api/README.md", "# Team API");
    write("collections/team-api/notes.yml", "title: not a request");
    // Unreadable YAML costs one warning and the import goes on, while the blank file below is
    // passed over with no warning at all.
    write("collections/team-api/broken.yml", "http: [unclosed");
    write("collections/team-api/blank.yaml", "  \n\n");
    // The fixture's own `folder.yml` already describes this folder. The second meta file must
    // neither rename it nor turn up as a request or a warning.
    write("collections/team-api/users/folder.yaml", "info: {name: Ignored because folder.yml comes first}");
    write("outside/secret.yml", "http: {url: 'https://outside.test'}");
    // Both links lead out of the picked folder to a well-formed request. Following them would
    // raise the request count above 7 and bring in files the user did not pick.
    fs::create_symlink(m_scratch.path() / "outside/secret.yml", collection / "link.yml");
    fs::create_directory_symlink(m_scratch.path() / "outside", collection / "linked-folder");

    Calls calls;
    auto outcome = import(collection / "opencollection.yml", &calls);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->kind, ImportKind::OpenCollection);
    const ImportReport& report = outcome->report;
    EXPECT_EQ(report.name, "Team API");
    EXPECT_EQ(report.requests, 7u);
    EXPECT_EQ(report.folders, 2u);
    // Counts the collection's own variable, `base`. The variables inside the environments are not
    // added here: "Dev" alone holds two.
    EXPECT_EQ(report.variables, 1u);
    EXPECT_EQ(report.environments, 2u);
    // One call per request, and the total is 7 from the first call on, so the requests are counted
    // before progress starts. Folders, environments and skipped files do not add to it.
    EXPECT_EQ(calls, (Calls { { 1, 7 }, { 2, 7 }, { 3, 7 }, { 4, 7 }, { 5, 7 }, { 6, 7 }, { 7, 7 } }));

    // Has to stop the test on a mismatch, because the comparison below takes `begin() + 1`, which
    // is invalid for an empty list.
    ASSERT_EQ(report.warnings.size(), 14u) << testing::PrintToString(report.warnings);
    // The parser's own explanation follows this prefix, so the text is compared up to there and
    // the rest is left open.
    EXPECT_TRUE(report.warnings[0].starts_with("'broken.yml': not a Postman collection: not valid JSON or YAML: "))
        << report.warnings[0];
    // The list is compared in order and in full, so an extra, repeated or moved warning fails. The
    // script warning stands once, although the collection's pre-script and the login's post-script
    // are both imported. In the callback warning port 9000 is kept, while the host and path are
    // replaced by `localhost` and `/callback`.
    EXPECT_EQ(Texts(report.warnings.begin() + 1, report.warnings.end()),
        (Texts {
            "'notes.yml' is not an OpenCollection request — skipped",
            VERBATIM_SCRIPTS,
            "oauth2: client credentials are sent in the token request body (Basic header authentication not supported)",
            "oauth2: the token is always sent as an Authorization header, not a query param",
            "oauth2: only the S256 PKCE challenge method is supported",
            "oauth2 callback URL 'http://127.0.0.1:9000/cb': Quoll listens on /callback — register "
            "http://localhost:9000/callback with your provider",
            "request documentation (`docs`) is not imported",
            "path parameters were substituted into the URL — Quoll has no path-parameter table",
            "declarative assertions have no Quoll equivalent — kept as a comment at the end of the post-request script",
            "request 'Upload avatar': multipart field 'avatar' lists 2 files — kept the first",
            "request 'Upload avatar': the local file '/tmp/avatar.png' is uploaded when the request is sent — check it "
            "before sending",
            "WebSocket draft messages are not imported — Quoll composes them in the session pane",
            "request 'Greeter': 2 message variants — kept the selected one",
        }));

    // A full listing, so a stray file from the skipped entries would show up. `Live` has neither
    // an order file nor a settings file: these are not written for every folder.
    EXPECT_EQ(test::tree_of(m_root / "Team API"), (Texts {
                                                      ".order.yaml",
                                                      "Live/",
                                                      "Live/feed.request.yaml",
                                                      "Live/greeter.request.yaml",
                                                      "Users/",
                                                      "Users/.order.yaml",
                                                      "Users/create-user.request.yaml",
                                                      "Users/get-user.request.yaml",
                                                      "Users/settings.yaml",
                                                      "Users/upload-avatar.request.yaml",
                                                      "login.request.yaml",
                                                      "search.request.yaml",
                                                      "settings.yaml",
                                                  }));
    // Numbered entries first, by number; then the others by name.
    EXPECT_EQ(store::read_order(m_root / "Team API"), (Texts { "login", "Users", "Live", "search" }));
    // Neither alphabetical nor the tree's order, which puts `create-user` first, so this sequence
    // can come from the order file alone.
    EXPECT_EQ(store::read_order(m_root / "Team API/Users"), (Texts { "get-user", "create-user", "upload-avatar" }));

    // The pre-script is stored exactly as written, still calling `req.setHeader`, which is what
    // the verbatim warning is about. The token stays in the file because it is the variable
    // `{{token}}` and not a literal secret.
    EXPECT_EQ(settings_json(m_root / "Team API"),
        R"({"variables":[{"key":"base","value":"https://api.example.test","enabled":true,"secret":false,"script":false,)"
        R"("reference":""}],"auth":{"type":"bearer","token":"{{token}}"},"headers":[{"key":"X-Team","value":"core",)"
        R"("enabled":true}],"preScript":"req.setHeader('X-Trace', '1');","postScript":"","timeoutMs":5000,)"
        R"("followRedirects":false,"maxRedirects":3})");
    // Timeout and redirect fields are absent here, not zero or false: a folder that sets none of
    // them leaves them out of its settings, unlike the collection above.
    EXPECT_EQ(settings_json(m_root / "Team API/Users"),
        R"({"variables":[],"auth":{"type":"apiKey","key":"api_key","value":"{{userKey}}","location":"query"},)"
        R"("headers":[],"preScript":"","postScript":""})");

    // The assertions survive as a block comment in the post-script, with the switched-off one
    // marked "(disabled)", so nothing in them runs. Authentication left to the parent is written
    // out as `inherit`.
    EXPECT_EQ(request_json(m_root / "Team API/Users/get-user.request.yaml"),
        R"j({"id":"<id>","name":"Get user","protocol":"http","method":"GET","url":"{{base}}/users/7","headers":)j"
        R"j([{"key":"Accept","value":"application/json","enabled":true}],"query":[{"key":"verbose","value":"1",)j"
        R"j("enabled":true}],"body":{"kind":"none"},"variables":[{"key":"page","value":"2","enabled":true,"secret":false,)j"
        R"j("script":false,"reference":""}],"followRedirects":true,"timeoutMs":1000,"auth":{"type":"inherit"},"tls":)j"
        R"j({"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"",)j"
        R"j("insecureSkipVerify":false},"preScript":"","postScript":"/* OpenCollection assertions — not executed; port )j"
        R"j(them to lk.test(...):\n *   res.status eq 200\n *   res.body.id isDefined (disabled)\n */"})j");

    // The client secret went to the secret store; the file keeps a reference.
    auto login = read<store::StoredRequest>(m_root / "Team API/login.request.yaml");
    // `get_if` yields null when the record holds another kind of authentication, and the assertion
    // below ends the test before the pointer is used.
    auto* oauth = std::get_if<model::OAuth2Auth>(&login.auth);
    ASSERT_NE(oauth, nullptr);
    EXPECT_EQ(oauth->client_secret, "");
    // Follows the reference from the file into the secret store, which proves that the secret was
    // really saved and not merely removed from the record.
    EXPECT_EQ(stored_secret(oauth->client_secret_ref), "hunter2");
    // Searches the raw text, since the empty `client_secret` above says nothing about the other
    // fields; the secret could still have been written elsewhere in the file.
    EXPECT_EQ(test::read_file_text(m_root / "Team API/login.request.yaml").find("hunter2"), std::string::npos);
    EXPECT_EQ(login.method + " " + login.url, "POST {{base}}/login");
    // The field that is switched off is kept with `enabled` false and not dropped, so the user can
    // turn it on again after the import.
    EXPECT_EQ(codec::to_json_compact(login.body),
        R"({"kind":"formUrlencoded","fields":[{"key":"user","value":"ada","enabled":true},)"
        R"({"key":"remember","value":"yes","enabled":false}]})");
    EXPECT_EQ(stable_json(codec::to_json_compact(login.auth)),
        R"({"type":"oauth2","grant":"authorizationCode","authUrl":"https://id.example.test/authorize",)"
        R"("tokenUrl":"https://id.example.test/token","clientId":"quoll","clientSecret":"","clientSecretRef":"<ref>",)"
        R"("secret":true,"scope":"read write","redirectPort":9000,"usePkce":true,"accessToken":""})");
    EXPECT_EQ(login.post_script, "bru.setVar('session', res.body.id);");

    auto greeter = read<store::StoredRequest>(m_root / "Team API/Live/greeter.request.yaml");
    // The gRPC part is optional in a request, so it must be present before it is dereferenced
    // below.
    ASSERT_TRUE(greeter.grpc);
    // `message` holds a single text, the selected one of the two variants named in the last
    // warning.
    EXPECT_EQ(stable_json(codec::to_json_compact(*greeter.grpc)),
        R"({"target":"https://{{host}}:443","source":"proto","protoFiles":["protos/greeter.proto"],)"
        R"("service":"helloworld.Greeter","method":"SayHello","message":"{\"name\": \"Grace\"}","metadata":[{"key":)"
        R"("x-tenant","value":"blue","enabled":true}],"tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"",)"
        R"("clientCertPassword":"","insecureSkipVerify":false}})");
    auto feed = read<store::StoredRequest>(m_root / "Team API/Live/feed.request.yaml");
    EXPECT_EQ(feed.protocol + " " + feed.url, "ws wss://{{host}}/feed");
    auto search = read<store::StoredRequest>(m_root / "Team API/search.request.yaml");
    EXPECT_EQ(codec::to_json_compact(search.body),
        R"({"kind":"graphql","query":"query { users { id } }","variables":"{\"first\": 10}"})");

    // Environments are looked up under the workspace root and not in the collection's folder,
    // which is why the tree listing above has no trace of them.
    auto local = read<store::Environment>(store::environment_file(m_root, "Local"));
    EXPECT_EQ(local.color, "#22aa22");
    EXPECT_EQ(stable_json(codec::to_json_compact(local.variables)),
        R"([{"key":"base","value":"http://127.0.0.1:8080","enabled":true,"secret":false,"script":false,"reference":""}])");
    auto dev = read<store::Environment>(store::environment_file(m_root, "Dev"));
    EXPECT_EQ(dev.color, "#3366ff");
    ASSERT_EQ(dev.variables.size(), 2u);
    // The trailing space is the joint between the key and an empty value, so this also checks that
    // the secret variable came in without a value.
    EXPECT_EQ(dev.variables[1].key + " " + dev.variables[1].value, "token ");
    EXPECT_TRUE(dev.variables[1].secret);
}

// Imports the same collection twice into one workspace. The second run must take new names for its
// folder and environments, and leave what the first run wrote untouched.
TEST_F(OpenCollectionImport, ImportingAgainReplacesNothing)
{
    fs::path collection = copy_fixture("team-api");
    ASSERT_TRUE(import(collection / "opencollection.yml"));
    // Taken before the second import, so the comparisons at the end are between whole file texts
    // and would notice even a rewrite that merely changed an id or a reference.
    std::string first_settings = test::read_file_text(m_root / "Team API/settings.yaml");
    std::string first_dev = test::read_file_text(store::environment_file(m_root, "Dev"));

    auto again = import(collection / "opencollection.yml");
    ASSERT_TRUE(again) << again.error().message();
    const auto& warnings = again->report.warnings;
    // Looks for three entries instead of comparing the whole list, as the conversion warnings of
    // the collection are in it too and are covered by the test above.
    for (std::string expected : { "folder 'Team API' already exists — imported into 'Team API (2)'",
             "environment 'Local' already exists — imported as 'Local (2)'",
             "environment 'Dev' already exists — imported as 'Dev (2)'" })
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), expected), warnings.end()) << expected;
    EXPECT_EQ(again->report.environments, 2u);
    EXPECT_TRUE(fs::exists(m_root / "Team API (2)/Users/get-user.request.yaml"));
    EXPECT_EQ(test::read_file_text(m_root / "Team API/settings.yaml"), first_settings);
    EXPECT_EQ(test::read_file_text(store::environment_file(m_root, "Dev")), first_dev);
    // The name inside the record follows the new file name. If it stayed "Dev", two environments
    // would carry the same name.
    EXPECT_EQ(read<store::Environment>(store::environment_file(m_root, "Dev (2)")).name, "Dev (2)");
}

// Here the requests, a folder and an environment all sit in one document, and the nested items
// must come out as the same kind of tree a collection folder gives.
TEST_F(OpenCollectionImport, SingleFileCollectionNestsItsItems)
{
    Calls calls;
    auto outcome = import(FIXTURES / "single-file.yml", &calls);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->kind, ImportKind::OpenCollection);
    // The numbers are requests, folders, variables and environments: 3, 1, 0 and 1. The
    // unsupported items are named in the warnings but left out of the counts, so progress below
    // ends at 3 of 3.
    EXPECT_EQ(outcome->report, (ImportReport { "Shop", 3, 1, 0, 1,
                                   { "item type 'app' is not supported — skipped",
                                       "item type 'unknown' is not supported — skipped" } }));
    EXPECT_EQ(calls, (Calls { { 1, 3 }, { 2, 3 }, { 3, 3 } }));
    EXPECT_EQ(test::tree_of(m_root / "Shop"), (Texts {
                                                  ".order.yaml",
                                                  "Orders/",
                                                  "Orders/.order.yaml",
                                                  "Orders/get-order.request.yaml",
                                                  "Orders/list-orders.request.yaml",
                                                  "Orders/settings.yaml",
                                                  "health.request.yaml",
                                              }));
    EXPECT_EQ(store::read_order(m_root / "Shop"), (Texts { "Orders", "health" }));
    EXPECT_EQ(store::read_order(m_root / "Shop/Orders"), (Texts { "get-order", "list-orders" }));
    auto list = read<store::StoredRequest>(m_root / "Shop/Orders/list-orders.request.yaml");
    // `page` has an empty value and is still kept as an enabled parameter, not mistaken for a
    // missing one.
    EXPECT_EQ(codec::to_json_compact(list.query),
        R"([{"key":"status","value":"open","enabled":true},{"key":"page","value":"","enabled":true}])");
    EXPECT_EQ(read<store::FolderSettings>(m_root / "Shop/Orders/settings.yaml").headers,
        (model::KeyValues { { "X-Shop", "main", true } }));
    EXPECT_EQ(read<store::Environment>(store::environment_file(m_root, "Shop Local")).variables.size(), 1u);
}

// Saves the same request twice into a subfolder of the workspace, without a collection folder
// around it. The second pass depends on the file the first one left.
TEST_F(OpenCollectionImport, SingleRequestIsSavedIntoTheTargetFolderAsANewFile)
{
    fs::path target = m_scratch.folder("workspace/api");
    for (std::string expected_file : { "ping.request.yaml", "ping-2.request.yaml" }) {
        SCOPED_TRACE(expected_file);
        Calls calls;
        auto outcome = import_into(target, FIXTURES / "ping.yml", &calls);
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(outcome->kind, ImportKind::OpenCollection);
        // The report is the same in both passes. A taken request file name is resolved to `ping-2`
        // without a warning, whereas taken folder and environment names are reported.
        EXPECT_EQ(outcome->report, (ImportReport { "Ping", 1, 0, 0, 0, {} }));
        EXPECT_EQ(calls, (Calls { { 1, 1 } }));
        auto ping = read<store::StoredRequest>(target / expected_file);
        EXPECT_EQ(ping.method + " " + ping.url, "HEAD https://status.example.test/ping");
        auto* basic = std::get_if<model::BasicAuth>(&ping.auth);
        ASSERT_NE(basic, nullptr);
        EXPECT_EQ(basic->password, "");
        // Checked in both passes, so the second copy's reference must lead to the password as
        // well.
        EXPECT_EQ(stored_secret(basic->password_ref), "pa55");
    }
    EXPECT_EQ(test::tree_of(target), (Texts { "ping-2.request.yaml", "ping.request.yaml" }));
}

TEST_F(OpenCollectionImport, SingleRequestWithoutANameIsNamedByItsFile)
{
    // The upper-case extension is part of the case: it must be recognised and cut off, leaving
    // "get-user" as the name and `get-user.request.yaml` as the file.
    fs::path file = write("exports/get-user.YML", "http: {url: 'https://a.test/u'}\nsettings: {timeout: 10}");
    auto outcome = import(file);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->report.name, "get-user");
    EXPECT_EQ(read<store::StoredRequest>(m_root / "get-user.request.yaml").timeout_ms, 10u);

    // An "items" member, even null, makes the document a collection.
    fs::path collection = write("exports/both.yml", "http: {url: 'https://a.test'}\nitems: null\ninfo: {name: Both}");
    auto both = import(collection);
    ASSERT_TRUE(both) << both.error().message();
    // The `http` member is ignored once the document counts as a collection, so the result is an
    // empty folder "Both" and a warning, not a request.
    EXPECT_EQ(both->report.requests, 0u);
    EXPECT_EQ(both->report.warnings, (Texts { "collection contains no requests" }));
    EXPECT_TRUE(fs::is_directory(m_root / "Both"));
}

// The cases share one workspace and run in order. "taken name" needs the `Dev` of the first case,
// and the direct call after the loop needs the "Imported Environment" left by the second.
TEST_F(OpenCollectionImport, EnvironmentPickedByItself)
{
    struct Case {
        std::string name;
        std::string document;
        ImportReport report;
        std::string file;
    };
    // In the first case the report keeps the name with its spaces while the file is trimmed to
    // `Dev.env.yaml`. Three variables go in and two are counted, because the one without a name is
    // dropped without a warning. An empty name stays empty in the report, and just the file gets
    // the default.
    const std::vector<Case> cases {
        { "named", "name: '  Dev  '\nvariables: [{name: a, value: 1}, {name: b, secret: true}, {value: nameless}]",
            { "  Dev  ", 0, 0, 2, 1, {} }, "Dev.env.yaml" },
        { "blank name", "name: ''\nvariables: []", { "", 0, 0, 0, 1, {} }, "Imported Environment.env.yaml" },
        { "taken name", "name: Dev\nvariables: []",
            { "Dev", 0, 0, 0, 1, { "environment 'Dev' already exists — imported as 'Dev (2)'" } }, "Dev (2).env.yaml" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = import(write("exports/" + c.name + ".yml", c.document));
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(outcome->kind, ImportKind::OpenCollectionEnvironment);
        EXPECT_EQ(outcome->report, c.report);
        EXPECT_TRUE(fs::exists(store::environments_dir(m_root) / c.file));
    }
    // A document without a name is never detected as an environment by itself,
    // but the importer still gives it one.
    auto unnamed = opencollection::import_environment(m_root, nlohmann::json::parse(R"({"variables":[]})"), access());
    ASSERT_TRUE(unnamed) << unnamed.error().message();
    EXPECT_EQ(unnamed->name, "Imported Environment");
    EXPECT_EQ(unnamed->warnings,
        (Texts { "environment 'Imported Environment' already exists — imported as 'Imported Environment (2)'" }));

    auto dev = read<store::Environment>(store::environments_dir(m_root) / "Dev.env.yaml");
    EXPECT_EQ(dev.name, "Dev");
    // The number 1 is stored as the text "1". The secret `b` had no value, so its reference is
    // empty: there was nothing to put into the secret store.
    EXPECT_EQ(stable_json(codec::to_json_compact(dev.variables)),
        R"([{"key":"a","value":"1","enabled":true,"secret":false,"script":false,"reference":""},)"
        R"({"key":"b","value":"","enabled":true,"secret":true,"script":false,"reference":""}])");
}

// `items` is YAML in flow style, so it can be put after "items: " on a single line.
struct OrderCase {
    std::string name;
    std::string items;
    Texts tree;  // below the collection folder, settings files left out
    Texts order; // the collection folder's ".order.yaml"; empty when it has none
};

// Covers sorting and naming together, because the order file lists entries by their final names on
// disk and not by the names in the document.
TEST_F(OpenCollectionImport, SeqOrdersEntriesAndNamesAreMadeUnique)
{
    // In the sequence case -1 and 0 are numbers, so `b` comes before `a`; 2.0 and '2' are not, so
    // `c` and `d` follow by name. In the request case "Get users" takes `get-users`, its twin
    // `get-users-2`, and "Get users 2", finding that taken, `get-users-2-2`. The folder `Users`
    // and the request `users` do not clash, since the request's file has a suffix.
    const std::vector<OrderCase> cases {
        { "numbered first, then by name",
            "[{info: {name: b, seq: 2}, http: {}}, {info: {name: z}, http: {}}, {info: {name: c, seq: 1}, http: {}}, "
            "{info: {name: a}, http: {}}]",
            { ".order.yaml", "a.request.yaml", "b.request.yaml", "c.request.yaml", "z.request.yaml" },
            { "c", "b", "a", "z" } },
        { "no numbers, no order file", "[{info: {name: b}, http: {}}, {info: {name: a}, http: {}}]",
            { "a.request.yaml", "b.request.yaml" }, {} },
        { "one numbered entry needs no order file", "[{info: {name: b, seq: 1}, http: {}}]", { "b.request.yaml" }, {} },
        { "equal numbers fall back to the names' bytes",
            "[{info: {name: Login, seq: 1}, http: {}}, {info: {name: Auth, seq: 1, type: folder}}]",
            { ".order.yaml", "Auth/", "login.request.yaml" }, { "Auth", "login" } },
        { "negative numbers come first; fractions and texts are no numbers",
            "[{info: {name: a, seq: 0}, http: {}}, {info: {name: b, seq: -1}, http: {}}, {info: {name: c, seq: 2.0}, "
            "http: {}}, {info: {name: d, seq: '2'}, http: {}}]",
            { ".order.yaml", "a.request.yaml", "b.request.yaml", "c.request.yaml", "d.request.yaml" },
            { "b", "a", "c", "d" } },
        { "requests of one name get files of their own",
            "[{info: {name: Get users, seq: 1}, http: {}}, {info: {name: Get users, seq: 2}, http: {}}, "
            "{info: {name: Get users 2, seq: 3}, http: {}}]",
            { ".order.yaml", "get-users-2-2.request.yaml", "get-users-2.request.yaml", "get-users.request.yaml" },
            { "get-users", "get-users-2", "get-users-2-2" } },
        { "folders of one name are numbered and cleaned",
            "[{info: {name: Auth, type: folder, seq: 1}}, {info: {name: Auth, type: folder, seq: 2}}, "
            "{info: {name: a/b, type: folder, seq: 3}}, {info: {name: Users, type: folder}}, {info: {name: Users}, http: {}}]",
            { ".order.yaml", "Auth (2)/", "Auth/", "Users/", "a_b/", "users.request.yaml" },
            { "Auth", "Auth (2)", "a_b", "Users", "users" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh target for each case: all of them create a collection named "C", and in a shared
        // folder the second would become "C (2)" and miss the paths checked below.
        test::TempFolder target("quoll-order");
        auto outcome = import_into(target.path(), write("exports/order.yml", "info: {name: C}\nitems: " + c.items));
        ASSERT_TRUE(outcome) << outcome.error().message();
        Texts tree;
        // Matching the end of the path also leaves out settings files in subfolders. The order
        // file stays in, as its presence is part of what the cases check.
        for (const auto& entry : test::tree_of(target.path() / "C"))
            if (!entry.ends_with("settings.yaml"))
                tree.push_back(entry);
        EXPECT_EQ(tree, c.tree);
        EXPECT_EQ(store::read_order(target.path() / "C"), c.order);
    }
}

// Tests the limit from both sides: the last level that still brings requests, and the first whose
// folders are made but not filled.
TEST_F(OpenCollectionImport, FolderWalkStopsAtItsDepthLimit)
{
    // A chain of 34 folders, each with one request, and a second folder
    // beside the 32nd: the folders 32 levels down are kept but empty, nothing
    // below them is read, and the limit is named once.
    fs::path collection = m_scratch.folder("deep");
    write("deep/opencollection.yml", "info: {name: Deep}");
    write("deep/r.yml", "http: {}");
    fs::path folder = collection;
    for (int level = 1; level <= 34; ++level) {
        folder /= "d" + std::to_string(level);
        fs::create_directories(folder);
        std::ofstream(folder / "r.yml") << "http: {}";
        // Writes into the sibling folder made one round earlier. `replace_filename` turns
        // `.../d31/d32` into `.../d31/e32`, and `+=` appends the file name as plain text.
        if (level == 32)
            std::ofstream(fs::path(folder).replace_filename("e32") += "/r.yml") << "http: {}";
        // Must happen at level 31, while `folder` is still the parent of both. An output stream
        // does not create folders, so without this the write in the next round would fail
        // silently.
        if (level == 31)
            fs::create_directories(folder / "e32");
    }
    Calls calls;
    auto outcome = import(collection / "opencollection.yml", &calls);
    ASSERT_TRUE(outcome) << outcome.error().message();
    // The collection's own request plus one from each of `d1` to `d31` makes 32.
    EXPECT_EQ(outcome->report.requests, 32u);
    // `d1` to `d32` plus `e32` makes 33. Two folders reach the limit here, yet the warning below
    // appears once.
    EXPECT_EQ(outcome->report.folders, 33u);
    EXPECT_EQ(outcome->report.warnings, (Texts { "collection nests deeper than 32 folders — deeper items skipped" }));
    fs::path last = m_root / "Deep";
    for (int level = 1; level <= 32; ++level)
        last /= "d" + std::to_string(level);
    EXPECT_TRUE(fs::is_directory(last));
    EXPECT_EQ(test::tree_of(last), Texts {});
    EXPECT_EQ(test::tree_of(fs::path(last).replace_filename("e32")), Texts {});
    // The parent is `d31`, the deepest folder whose request is still imported.
    EXPECT_TRUE(fs::exists(last.parent_path() / "r.request.yaml"));
    // The total leaves out the requests below the limit. Counting the four unread ones as well
    // would have left progress stuck at 32 of 36.
    EXPECT_EQ(calls.back(), std::make_pair(uint64_t(32), uint64_t(32)));
}

TEST_F(OpenCollectionImport, FolderImportsByTheirMetaFile)
{
    // Any case of the meta file name picks a folder import; the items list of
    // the meta file wins over the files beside it.
    write("listed/Opencollection.YAML", "info: {name: Listed}\nitems: [{info: {name: From list}, http: {}}]");
    write("listed/beside.yml", "info: {name: Beside}\nhttp: {}");
    auto listed = import(m_scratch.path() / "listed/Opencollection.YAML");
    ASSERT_TRUE(listed) << listed.error().message();
    // `beside.yml` is a valid request and would be imported by a folder walk. Its absence shows
    // that the list replaced the walk and was not merged with it.
    EXPECT_EQ(test::tree_of(m_root / "Listed"), (Texts { "from-list.request.yaml" }));

    // Without a usable name the folder names the collection; spaces around a name are kept.
    write("plain folder/folder.yml", "info: {name: '   '}");
    // The report below counts neither an environment nor a folder for this, and no warning names
    // it.
    write("plain folder/Environments/staging.yml", "name: Staging\nvariables: []");
    Calls calls;
    auto plain = import(m_scratch.path() / "plain folder/folder.yml", &calls);
    ASSERT_TRUE(plain) << plain.error().message();
    // With no requests to import, the progress callback is not called at all, not even with 0 of
    // 0.
    EXPECT_EQ(calls, Calls {});
    EXPECT_EQ(plain->report, (ImportReport { "plain folder", 0, 0, 0, 0, { "collection contains no requests" } }));
    EXPECT_EQ(test::tree_of(m_root / "plain folder"), Texts {});

    write("spaced/opencollection.yml", "info: {name: '  Spaced  '}");
    auto spaced = import(m_scratch.path() / "spaced/opencollection.yml");
    ASSERT_TRUE(spaced) << spaced.error().message();
    // The spaces survive in the report's name alone; the folder on disk, checked next, is trimmed
    // to "Spaced".
    EXPECT_EQ(spaced->report.name, "  Spaced  ");
    EXPECT_TRUE(fs::is_directory(m_root / "Spaced"));
}

// Environments come from two places, the `config` member of the meta file and the `environments`
// folder, and both must be imported in one run.
TEST_F(OpenCollectionImport, EnvironmentFilesOfACollection)
{
    write("envs/opencollection.yml", "info: {name: Envs}\nconfig: {environments: [{name: First, variables: []}]}");
    // Has no name of its own, so it takes "dev" from its file name.
    write("envs/environments/dev.yml", "variables: [{name: a, value: 1}]");
    write("envs/environments/broken.yml", "name: [unclosed");
    // This hidden file, the `.txt` file and the empty one are passed over silently; of the extra
    // files just the broken one earns a warning.
    write("envs/environments/.hidden.yml", "name: Hidden");
    write("envs/environments/notes.txt", "name: Notes");
    write("envs/environments/empty.yml", "");
    auto outcome = import(m_scratch.path() / "envs/opencollection.yml");
    ASSERT_TRUE(outcome) << outcome.error().message();
    const auto& report = outcome->report;
    // "First" from the meta file and "dev" from the folder.
    EXPECT_EQ(report.environments, 2u);
    ASSERT_EQ(report.warnings.size(), 2u) << testing::PrintToString(report.warnings);
    EXPECT_EQ(report.warnings[0], "collection contains no requests");
    EXPECT_TRUE(report.warnings[1].starts_with("environment 'broken.yml': not a Postman collection: not valid JSON or YAML: "))
        << report.warnings[1];
    EXPECT_EQ(test::tree_of(store::environments_dir(m_root)), (Texts { "First.env.yaml", "dev.env.yaml" }));
    EXPECT_EQ(read<store::Environment>(store::environment_file(m_root, "dev")).variables.size(), 1u);
}

// An error while the items are being written must end the whole import and take back the folder
// already created for the collection.
TEST_F(OpenCollectionImport, FolderThatCannotBeCreatedEndsTheImport)
{
    // The collection's own settings file is in the way of a folder of that name.
    auto outcome = import(write("exports/clash.yml",
        "info: {name: Clash}\nrequest: {headers: [{name: A, value: b}]}\nitems: [{info: {name: settings.yaml, type: folder}}]"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
        "not a Postman collection: could not create folder '" + (m_root / "Clash/settings.yaml").string() + "'");
    // If the half-made folder stayed, a second try would be imported into "Clash (2)" beside it.
    EXPECT_FALSE(fs::exists(m_root / "Clash"));
}

TEST_F(OpenCollectionImport, EnvironmentsThatCannotBeWrittenTakeTheCollectionWithThem)
{
    // A file stands where the environments folder would be.
    write("workspace/.env", "not a folder\n");
    auto outcome = import(write("exports/with-env.yml",
        "info: {name: Enveloped}\nconfig: {environments: [{name: dev, variables: [{name: a, value: b}]}]}\n"
        "items: [{info: {name: Ping, type: http}, http: {method: GET, url: 'https://h/ping'}}]"));
    ASSERT_FALSE(outcome);
    // The system's reason follows the path, so the message is compared up to there.
    EXPECT_TRUE(outcome.error().message().starts_with("io error at '" + (m_root / ".env").string())) << outcome.error().message();
    // The request itself could be written without trouble. The collection must still go, so that a
    // failed import leaves nothing behind and can be repeated under the same name.
    EXPECT_FALSE(fs::exists(m_root / "Enveloped"));
}

}
}
