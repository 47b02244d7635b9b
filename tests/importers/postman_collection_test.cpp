// Whole Postman collections into a workspace folder on disk, with the
// secret store on a private keyring.

#include "importers/postman_collection.h"

#include "import_fixture.h"
#include "importers/import_file.h"
#include "store/ops/environment_ops.h"

#include <gtest/gtest.h>

namespace quoll::importer {
namespace {

namespace fs = std::filesystem;

using Calls = std::vector<std::pair<uint64_t, uint64_t>>;

// Adds one helper to the shared import fixture. The folder m_root, the secret store behind
// access() and the read and write helpers used below are inherited, so a test mostly states its
// JSON and then looks at the disk.
class PostmanCollection : public test::ImportTest {
protected:
    // Failures come back in the expected value, so a test checks the result before it dereferences
    // it. The recorder is captured as a raw pointer and has to outlive the call, which a local in
    // the test body does.
    std::expected<ImportReport, ImportError> import(std::string_view json, Calls* calls = nullptr)
    {
        // Stays empty when no recorder is given, so those tests also run the importer without a
        // progress callback.
        Progress progress;
        if (calls)
            progress = [calls](uint64_t done, uint64_t total) { calls->push_back({ done, total }); };
        return import_collection_with_progress(m_root, json, progress, access());
    }
};

// Two naming schemes are at work. Folders keep their own name and gain " (2)" on a clash, while
// request files get a lower-case dashed form of the name and gain "-2". Both kinds of clash appear
// here, along with three levels of nesting.
TEST_F(PostmanCollection, FoldersAndRequestsAreWrittenWithUniqueNames)
{
    Calls calls;
    // The counts follow from this input. Requests are the two "Get users", "Get users (2)" and
    // "Only one", which makes 4. Folders are both "Users", "Deep" and "Deeper", also 4, so the top
    // folder is not counted. "just a name" has neither a request nor an item list and is dropped
    // without a warning.
    auto report = import(R"json({
        "info": {"name": "Team API", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
        "variable": [{"key": "baseUrl", "value": "https://api.test"}],
        "item": [
            {"name": "Get users", "request": {"method": "GET", "url": "{{baseUrl}}/users"}},
            {"name": "Get users", "request": {"method": "GET", "url": "{{baseUrl}}/users?page=2"}},
            {"name": "Get users (2)", "request": "{{baseUrl}}/users/2"},
            {"name": "Users", "item": [{"name": "Deep", "item": [{"name": "Deeper", "item": [
                {"name": "Only one", "request": {"url": "{{baseUrl}}/deep"}}]}]}]},
            {"name": "Users", "auth": {"type": "bearer", "bearer": [{"key": "token", "value": "{{token}}"}]}, "item": []},
            {"name": "just a name"}
        ]})json",
        &calls);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->name, "Team API");
    EXPECT_EQ(report->requests, 4u);
    EXPECT_EQ(report->folders, 4u);
    EXPECT_EQ(report->variables, 1u);
    EXPECT_EQ(report->environments, 0u);
    // The streamed part runs only when the expectation fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(report->warnings.empty()) << report->warnings.front();
    // One call per request, with the total already right in the first call, so the requests are
    // counted before the first one is reported. Folders do not move the progress.
    EXPECT_EQ(calls, (Calls { { 1, 4 }, { 2, 4 }, { 3, 4 }, { 4, 4 } }));

    // Plain byte order explains the sequence: a space sorts before a slash, so "Users (2)/"
    // precedes "Users/", and a dash before a dot. The third request would be get-users-2, but the
    // second "Get users" already took that, so it becomes get-users-2-2. Settings files appear
    // only for the two folders that carry variables or auth; the first "Users", "Deep" and
    // "Deeper" have none.
    EXPECT_EQ(test::tree_of(m_root), (std::vector<std::string> {
                                         "Team API/",
                                         "Team API/Users (2)/",
                                         "Team API/Users (2)/settings.yaml",
                                         "Team API/Users/",
                                         "Team API/Users/Deep/",
                                         "Team API/Users/Deep/Deeper/",
                                         "Team API/Users/Deep/Deeper/only-one.request.yaml",
                                         "Team API/get-users-2-2.request.yaml",
                                         "Team API/get-users-2.request.yaml",
                                         "Team API/get-users.request.yaml",
                                         "Team API/settings.yaml",
                                     }));
    auto first = read<store::StoredRequest>(m_root / "Team API/get-users.request.yaml");
    auto second = read<store::StoredRequest>(m_root / "Team API/get-users-2.request.yaml");
    auto third = read<store::StoredRequest>(m_root / "Team API/get-users-2-2.request.yaml");
    // Only the file name is made unique. The name stored inside stays as the collection gave it,
    // duplicates included.
    EXPECT_EQ(first.name + "|" + second.name + "|" + third.name, "Get users|Get users|Get users (2)");
    EXPECT_EQ(second.query, (model::KeyValues { { "page", "2", true } }));
    EXPECT_NE(first.id, second.id);
    auto top = read<store::FolderSettings>(m_root / "Team API/settings.yaml");
    EXPECT_EQ(codec::to_json_compact(top.variables), R"([{"key":"baseUrl","value":"https://api.test","enabled":true,"secret":false,"script":false,"reference":""}])");
    // The collection has no auth member, and that is stored as inherit rather than as no
    // authentication.
    EXPECT_TRUE(std::holds_alternative<model::InheritAuth>(top.auth));
    // The bearer settings belong to the second "Users", so they have to follow it into the renamed
    // folder and not land in the first one.
    auto users = read<store::FolderSettings>(m_root / "Team API/Users (2)/settings.yaml");
    EXPECT_EQ(codec::to_json_compact(users.auth), R"({"type":"bearer","token":"{{token}}"})");
}

// Names reach the disk as single path components. In folder names a slash becomes an underscore
// and the leading dots go, so "../../escape" ends as "_.._escape", where the remaining dots are
// harmless text. A name of nothing but dots falls back to "untitled". Request names go through the
// dashed form, so "../../../etc/passwd" ends as "etc-passwd".
TEST_F(PostmanCollection, NamesFromTheFileNeverLeadOutOfTheImportFolder)
{
    auto report = import(R"({"info":{"name":"../../escape","schema":"/v2.1"},"item":[
        {"name":"../../outside","item":[{"name":"../../../etc/passwd","request":"u"}]},
        {"name":"..","item":[]},{"name":"/abs/olute","request":"u"}]})");
    ASSERT_TRUE(report) << report.error().message();
    // Lists the scratch folder above the workspace, not m_root, so that an entry written one level
    // too high would show up in the comparison.
    EXPECT_EQ(test::tree_of(m_scratch.path()), (std::vector<std::string> {
                                                  "workspace/",
                                                  "workspace/_.._escape/",
                                                  "workspace/_.._escape/_.._outside/",
                                                  "workspace/_.._escape/_.._outside/etc-passwd.request.yaml",
                                                  "workspace/_.._escape/abs-olute.request.yaml",
                                                  "workspace/_.._escape/untitled/",
                                              }));
}

TEST_F(PostmanCollection, AnExistingFolderIsNeverMergedInto)
{
    // Sets up two obstacles: "Shop" is a folder and "Shop (2)" a plain file. The search for a free
    // name has to treat both as taken, which leads to "Shop (3)". Paths given to write start at
    // the scratch folder, hence the "workspace/" prefix.
    fs::create_directories(m_root / "Shop");
    std::string earlier_settings = "variables:\n- key: baseUrl\n  value: https://old.test\n";
    write("workspace/Shop/settings.yaml", earlier_settings);
    write("workspace/Shop (2)", "a file in the way\n");

    auto report = import(R"({"info":{"name":"Shop","schema":"v2.1.0/"},"auth":{"type":"noauth"},"item":[{"name":"List","request":"u"}]})");
    ASSERT_TRUE(report) << report.error().message();
    // The report keeps the collection's own name. The folder really used is told only in the
    // warning.
    EXPECT_EQ(report->name, "Shop");
    // The comparison depends on order: the schema is judged before the target folder is chosen. An
    // unknown schema is a warning and does not stop the import.
    EXPECT_EQ(report->warnings, (std::vector<std::string> {
                                    "unrecognized collection schema 'v2.1.0/' — imported best-effort",
                                    "folder 'Shop' already exists — imported into 'Shop (3)'" }));
    EXPECT_EQ(test::read_file_text(m_root / "Shop/settings.yaml"), earlier_settings);
    EXPECT_TRUE(fs::exists(m_root / "Shop (3)/list.request.yaml"));
    // An explicit "noauth" is kept apart from a missing auth member, which would be read back as
    // inherit.
    EXPECT_TRUE(std::holds_alternative<model::NoAuth>(read<store::FolderSettings>(m_root / "Shop (3)/settings.yaml").auth));
}

TEST_F(PostmanCollection, CredentialsAndSecretVariablesGoToTheSecretStore)
{
    auto report = import(R"({"info":{"name":"Vaulted","schema":"v2.1.0"},
        "variable":[{"key":"apiSecret","value":"var-secret-8a1f","type":"secret"},{"key":"plain","value":"visible"}],
        "auth":{"type":"basic","basic":[{"key":"username","value":"ann"},{"key":"password","value":"pw-secret-77c2"}]},
        "item":[{"name":"Me","request":{"url":"u","auth":{"type":"bearer","bearer":[{"key":"token","value":"tok-secret-31d9"}]}}},
                {"name":"Templated","request":{"url":"u","auth":{"type":"bearer","bearer":[{"key":"token","value":"{{token}}"}]}}}]})");
    ASSERT_TRUE(report) << report.error().message();

    std::string settings_text = test::read_file_text(m_root / "Vaulted/settings.yaml");
    std::string request_text = test::read_file_text(m_root / "Vaulted/me.request.yaml");
    // Each secret is searched for in both files, so one that ends up in the wrong file is caught
    // as well.
    for (std::string secret : { "var-secret-8a1f", "pw-secret-77c2", "tok-secret-31d9" }) {
        EXPECT_EQ(settings_text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(request_text.find(secret), std::string::npos) << secret;
    }
    auto settings = read<store::FolderSettings>(m_root / "Vaulted/settings.yaml");
    ASSERT_EQ(settings.variables.size(), 2u);
    // The lookup can fail or find nothing. value_or turns a failure into an empty optional, so
    // both cases fail the comparison instead of throwing.
    EXPECT_EQ(access().get(settings.variables[0].reference).value_or(std::nullopt), "var-secret-8a1f");
    EXPECT_EQ(settings.variables[1].value, "visible");
    const auto& basic = std::get<model::BasicAuth>(settings.auth);
    // Only the password is moved to the store; the user name stays readable in the settings file.
    EXPECT_EQ(basic.username, "ann");
    EXPECT_EQ(access().get(basic.password_ref).value_or(std::nullopt), "pw-secret-77c2");
    auto me = read<store::StoredRequest>(m_root / "Vaulted/me.request.yaml");
    EXPECT_EQ(access().get(std::get<model::BearerAuth>(me.auth).token_ref).value_or(std::nullopt), "tok-secret-31d9");
    // A template is filled in from variables when the request is sent; it stays readable in the file.
    auto templated = read<store::StoredRequest>(m_root / "Vaulted/templated.request.yaml");
    EXPECT_EQ(codec::to_json_compact(templated.auth), R"({"type":"bearer","token":"{{token}}"})");
}

// Format 2.0 writes a scheme's settings as an object; they land like the
// list form of 2.1, the password in the secret store.
TEST_F(PostmanCollection, OlderObjectFormCredentialsAreReadAndVaulted)
{
    // The two extra boolean settings have no counterpart in the stored request. They are passed
    // over silently, which the empty warning list below confirms.
    auto report = import(R"({"info":{"name":"Older","schema":"https://schema.getpostman.com/json/collection/v2.0.0/collection.json"},
        "item":[{"name":"Me","request":{"url":"u","auth":{"type":"basic",
            "basic":{"username":"ann","password":"pw-secret-20b5","saveHelperData":true,"showPassword":false}}}}]})");
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->warnings.empty()) << report->warnings.front();
    EXPECT_EQ(test::read_file_text(m_root / "Older/me.request.yaml").find("pw-secret-20b5"), std::string::npos);
    auto me = read<store::StoredRequest>(m_root / "Older/me.request.yaml");
    const auto& basic = std::get<model::BasicAuth>(me.auth);
    EXPECT_EQ(basic.username, "ann");
    // Checked apart from the lookup, so a failure tells a missing reference from a store that
    // lacks the value.
    EXPECT_FALSE(basic.password_ref.empty());
    EXPECT_EQ(access().get(basic.password_ref).value_or(std::nullopt), "pw-secret-20b5");
}

// Leaves out everything optional. The name falls back to a default, the missing schema is reported
// as an empty one, and the folder is created although it holds no request. With nothing to count,
// progress is not called at all, not even with 0 of 0.
TEST_F(PostmanCollection, CollectionsWithoutRequestsAndWithoutInfo)
{
    Calls calls;
    auto report = import(R"({"item":[{"name":"Empty","item":[]}]})", &calls);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->name, "Imported Collection");
    EXPECT_EQ(report->warnings, (std::vector<std::string> { "unrecognized collection schema '' — imported best-effort" }));
    EXPECT_EQ(report->folders, 1u);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(fs::is_directory(m_root / "Imported Collection/Empty"));
}

TEST_F(PostmanCollection, FailuresStopTheImport)
{
    // The expected text is matched as a prefix, because the JSON parser's own wording follows
    // "invalid JSON: ". It is a std::string since one case builds it from m_root at run time.
    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    const Case cases[] = {
        { "not JSON", "item: []", "invalid JSON: " },
        { "no item list", R"({"info":{"name":"x"},"item":{}})", "not a Postman collection: missing top-level 'item' array" },
        // The top folder's settings file is where this folder would go.
        { "folder in the way of a file",
            R"({"info":{"name":"Clash","schema":"/v2.1"},"variable":[{"key":"a","value":"1"}],"item":[{"name":"settings.yaml","item":[]}]})",
            "not a Postman collection: could not create folder '" + (m_root / "Clash/settings.yaml").string() + "'" },
    };
    // The cases share one workspace, so the empty tree checked at the end of each round is also
    // the starting point of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = import(c.json);
        ASSERT_FALSE(report);
        EXPECT_TRUE(report.error().message().starts_with(c.expected)) << report.error().message();
        // A failed import leaves no half-written folder behind.
        EXPECT_EQ(test::tree_of(m_root), std::vector<std::string> {});
    }
}

TEST_F(PostmanCollection, AYamlExportImportsLikeItsJsonForm)
{
    // The export lies beside the workspace, not in it, so the import cannot meet its own source
    // file there.
    auto file = write("exports/collection.yaml", R"(info:
  name: From YAML
  schema: https://schema.getpostman.com/json/collection/v2.1.0/collection.json
item:
  - name: Ping
    request:
      method: post
      url:
        raw: "https://h/ping?n=1"
      body:
        mode: raw
        raw: '{"ok": true}'
        options: {raw: {language: json}}
)");
    auto outcome = import_file({ m_root, m_root, file.string() }, {}, access());
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->kind, ImportKind::Collection);
    EXPECT_EQ(outcome->report.requests, 1u);
    auto ping = read<store::StoredRequest>(m_root / "From YAML/ping.request.yaml");
    // The lower-case method is raised to upper case and the query is cut from the URL, just as for
    // JSON input.
    EXPECT_EQ(ping.method + " " + ping.url, "POST https://h/ping");
    // The body stays the exact text from the YAML string; only the language option is translated,
    // from json to application/json.
    EXPECT_EQ(codec::to_json_compact(ping.body), R"({"kind":"raw","content":"{\"ok\": true}","contentType":"application/json"})");
}

}
}
