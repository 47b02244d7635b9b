#include "store/ops/request_ops.h"

#include "store/memory_secrets.h"
#include "store/scratch_folder.h"
#include "store/files/examples_file.h"
#include "store/scan/order.h"
#include "store/files/yaml_file.h"
#include "support/process.h"
#include "store/workspace_fixture.h"

#include <gtest/gtest.h>
#include <regex>

namespace fs = std::filesystem;
using quoll::store::clone_request;
using quoll::store::create_request;
using quoll::store::read_order;
using quoll::store::read_yaml;
using quoll::store::rename_request;
using quoll::store::save_request;
using quoll::store::StoredRequest;
using quoll::store::Variable;
using quoll::test::MemorySecrets;
using quoll::test::read_file_text;
using quoll::test::run_command;
using quoll::test::TempFolder;

namespace {

const std::regex REQUEST_V4_UUID("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

StoredRequest read_request(const fs::path& file)
{
    auto request = read_yaml<StoredRequest>(file);
    EXPECT_TRUE(request) << request.error().message();
    return request ? *request : StoredRequest {};
}

Variable request_secret_variable(std::string key, std::string value, std::string reference = {})
{
    Variable variable;
    variable.key = std::move(key);
    variable.value = std::move(value);
    variable.secret = true;
    variable.reference = std::move(reference);
    return variable;
}

// A request file made by the store, named as its name says.
fs::path make_request(const TempFolder& folder, std::string_view name, MemorySecrets& secrets)
{
    auto path = create_request(folder.path(), name, "http", secrets);
    EXPECT_TRUE(path) << path.error().message();
    return path ? fs::path(*path) : fs::path();
}

std::string request_example_yaml(std::string_view id)
{
    return "examples:\n- id: " + std::string(id) + "\n  name: ok\n  ts: 1\n  status: 200\n  spec:\n    method: GET\n    url: https://example.test/\n";
}

}

TEST(CreateRequest, WritesTheDefaultRequestWithInheritedRedirectsAndTimeout)
{
    TempFolder folder;
    MemorySecrets secrets;
    auto path = create_request(folder.path(), "List items", "ws", secrets);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, (folder.path() / "list-items.request.yaml").string());

    StoredRequest request = read_request(*path);
    EXPECT_TRUE(std::regex_match(request.id, REQUEST_V4_UUID)) << request.id;
    EXPECT_EQ(request.name, "List items");
    EXPECT_EQ(request.protocol, "ws");
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(std::holds_alternative<quoll::model::NoAuth>(request.auth));
    EXPECT_EQ(request.body, quoll::model::RequestBody {});
    std::string text = read_file_text(*path);
    for (const char* key : { "followRedirects", "maxRedirects", "timeoutMs", "grpc:", "mcp:" })
        EXPECT_EQ(text.find(key), std::string::npos) << key;

    EXPECT_EQ(quoll::store::new_request("x").protocol, "http");
}

TEST(CreateRequest, TakesTheNextNumberWhenTheSlugBelongsToAnotherRequest)
{
    TempFolder folder;
    MemorySecrets secrets;
    const char* expected[] = { "list-items.request.yaml", "list-items-2.request.yaml", "list-items-3.request.yaml" };
    for (const char* file : expected) {
        auto path = create_request(folder.path(), "List items", "http", secrets);
        ASSERT_TRUE(path) << path.error().message();
        EXPECT_EQ(fs::path(*path).filename(), file);
    }
}

TEST(SaveRequest, UnderItsOwnNameRewritesOnlyTheFile)
{
    TempFolder folder;
    MemorySecrets secrets;
    fs::path path = make_request(folder, "Get users", secrets);
    folder.write(".order.yaml", "- a\n- get-users\n- b\n");
    folder.write("get-users.examples.yaml", request_example_yaml("e1"));

    StoredRequest request = read_request(path);
    request.url = "https://example.test/users";
    auto saved = save_request(path, request, secrets);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*saved, path.string());
    EXPECT_EQ(read_request(path).url, "https://example.test/users");
    EXPECT_EQ(read_order(folder.path()), (std::vector<std::string> { "a", "get-users", "b" }));
    EXPECT_TRUE(fs::exists(folder.path() / "get-users.examples.yaml"));
}

TEST(RenameRequest, MovesTheFileItsOrderKeyAndItsExamples)
{
    TempFolder folder;
    MemorySecrets secrets;
    fs::path old_path = make_request(folder, "Old", secrets);
    make_request(folder, "Other", secrets);
    folder.write(".order.yaml", "- first\n- old\n- other\n");
    std::string examples = request_example_yaml("e1");
    folder.write("old.examples.yaml", examples);

    auto renamed = rename_request(old_path, "New", secrets);
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(*renamed, (folder.path() / "new.request.yaml").string());
    EXPECT_FALSE(fs::exists(old_path));
    EXPECT_EQ(read_request(*renamed).name, "New");
    EXPECT_EQ(read_order(folder.path()), (std::vector<std::string> { "first", "new", "other" }));
    EXPECT_FALSE(fs::exists(folder.path() / "old.examples.yaml"));
    EXPECT_EQ(read_file_text(folder.path() / "new.examples.yaml"), examples);

    // A slug that another request's file holds gives the numbered form.
    auto clash = rename_request(*renamed, "Other", secrets);
    ASSERT_TRUE(clash) << clash.error().message();
    EXPECT_EQ(fs::path(*clash).filename(), "other-2.request.yaml");
    EXPECT_EQ(read_request(folder.path() / "other.request.yaml").name, "Other");

    // The same slug keeps the file.
    auto same = rename_request(*clash, "OTHER!!", secrets);
    ASSERT_TRUE(same) << same.error().message();
    EXPECT_EQ(fs::path(*same).filename(), "other-2.request.yaml");
    EXPECT_EQ(read_request(*same).name, "OTHER!!");
}

TEST(SaveRequest, ANumberedFileReturnsToThePlainNameWhenItIsFree)
{
    TempFolder folder;
    MemorySecrets secrets;
    folder.write("x-3.request.yaml", quoll::test::request_yaml("X"));
    folder.write("x-3.examples.yaml", request_example_yaml("e1"));
    folder.write(".order.yaml", "- x-3\n");

    auto saved = save_request(folder.path() / "x-3.request.yaml", read_request(folder.path() / "x-3.request.yaml"), secrets);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(fs::path(*saved).filename(), "x.request.yaml");
    EXPECT_FALSE(fs::exists(folder.path() / "x-3.request.yaml"));
    EXPECT_TRUE(fs::exists(folder.path() / "x.examples.yaml"));
    EXPECT_EQ(read_order(folder.path()), std::vector<std::string> { "x" });
}

TEST(SaveRequest, MovesSecretsOutAndDeletesTheOnesItNoLongerReferences)
{
    TempFolder folder;
    MemorySecrets secrets;
    fs::path path = make_request(folder, "Login", secrets);
    StoredRequest request = read_request(path);
    request.variables = { request_secret_variable("password", "hunter2"), request_secret_variable("pin", "pin-zq"),
        request_secret_variable("kept", "k") };
    request.auth = quoll::model::BearerAuth { "tok-123", "", true };
    request.tls.client_key_pem = "-----BEGIN PRIVATE KEY-----";
    ASSERT_TRUE(save_request(path, request, secrets));

    std::string text = read_file_text(path);
    for (const char* secret : { "hunter2", "pin-zq", "tok-123", "BEGIN PRIVATE KEY" })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    StoredRequest saved = read_request(path);
    ASSERT_EQ(saved.variables.size(), 3u);
    for (const auto& variable : saved.variables) {
        EXPECT_TRUE(std::regex_match(variable.reference, REQUEST_V4_UUID));
        EXPECT_EQ(variable.value, "");
    }
    EXPECT_EQ(secrets.value_of(saved.variables[0].reference), "hunter2");
    std::string bearer_ref = std::get<quoll::model::BearerAuth>(saved.auth).token_ref;
    EXPECT_EQ(secrets.value_of(bearer_ref), "tok-123");
    EXPECT_EQ(secrets.value_of(saved.tls.client_key_pem_ref), "-----BEGIN PRIVATE KEY-----");
    // The caller's record is not changed.
    EXPECT_EQ(request.variables[0].value, "hunter2");
    EXPECT_EQ(request.variables[0].reference, "");

    // `password` turns plain, `pin` is removed, `kept` stays secret with an
    // empty value, the scheme changes: only `kept` keeps its stored value.
    StoredRequest next = saved;
    next.variables[0].secret = false;
    next.variables[0].value = "visible";
    next.variables.erase(next.variables.begin() + 1);
    next.auth = quoll::model::NoAuth {};
    ASSERT_TRUE(save_request(path, next, secrets));
    StoredRequest after = read_request(path);
    EXPECT_EQ(after.variables[0].reference, "");
    EXPECT_EQ(after.variables[0].value, "visible");
    EXPECT_EQ(secrets.value_of(saved.variables[0].reference), "<none>");
    EXPECT_EQ(secrets.value_of(saved.variables[1].reference), "<none>");
    EXPECT_EQ(secrets.value_of(bearer_ref), "<none>");
    EXPECT_EQ(after.variables[1].reference, saved.variables[2].reference);
    EXPECT_EQ(secrets.value_of(saved.variables[2].reference), "k");
    EXPECT_EQ(secrets.value_of(saved.tls.client_key_pem_ref), "-----BEGIN PRIVATE KEY-----");
}

TEST(SaveRequest, AnUnparsableFileAtThePathIsReplacedAndDeletesNoSecret)
{
    TempFolder folder;
    MemorySecrets secrets;
    secrets.put("held", "value");
    fs::path path = folder.write("broken.request.yaml", "variables: [ {key: a, secret: true, reference: held\n");
    StoredRequest request = quoll::store::new_request("Broken");
    auto saved = save_request(path, request, secrets);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(read_request(path).name, "Broken");
    EXPECT_EQ(secrets.value_of("held"), "value");
}

TEST(SaveRequest, RefusesAPathThatIsNotARequestFile)
{
    TempFolder folder;
    MemorySecrets secrets;
    quoll::test::make_workspace(folder);
    folder.write(".git/config", "[core]\n");
    std::string workspace_file = read_file_text(folder.path() / "quoll.workspace.yaml");

    for (const fs::path& path : { folder.path() / "quoll.workspace.yaml", folder.path() / ".git" / "config",
             folder.path() / "settings.yaml", folder.path() / "request.yaml" }) {
        SCOPED_TRACE(path.string());
        auto saved = save_request(path, quoll::store::new_request("Anything"), secrets);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), "cannot save a request to '" + path.string()
                + "': a request file's name ends in \".request.yaml\"");
    }
    EXPECT_EQ(read_file_text(folder.path() / "quoll.workspace.yaml"), workspace_file);
    EXPECT_EQ(read_file_text(folder.path() / ".git" / "config"), "[core]\n");
    EXPECT_FALSE(fs::exists(folder.path() / "anything.request.yaml"));
}

TEST(CloneRequest, GivesACopyWithItsOwnIdentitySecretsAndExamplesRightAfterTheSource)
{
    TempFolder folder;
    MemorySecrets secrets;
    fs::path source = make_request(folder, "Get users", secrets);
    make_request(folder, "Later", secrets);
    StoredRequest request = read_request(source);
    request.variables = { request_secret_variable("token", "s3cret"), request_secret_variable("gone", "", "missing-ref") };
    request.auth = quoll::model::BasicAuth { "u", "pw", "", true };
    ASSERT_TRUE(save_request(source, request, secrets));
    StoredRequest original = read_request(source);
    folder.write(".order.yaml", "- get-users\n- later\n");
    std::string examples = request_example_yaml("e1");
    folder.write("get-users.examples.yaml", examples);

    auto clone = clone_request(source, secrets);
    ASSERT_TRUE(clone) << clone.error().message();
    EXPECT_EQ(*clone, (folder.path() / "get-users-copy.request.yaml").string());
    StoredRequest copy = read_request(*clone);
    EXPECT_EQ(copy.name, "Get users copy");
    EXPECT_NE(copy.id, original.id);
    EXPECT_TRUE(std::regex_match(copy.id, REQUEST_V4_UUID));
    EXPECT_NE(copy.variables[0].reference, original.variables[0].reference);
    EXPECT_EQ(secrets.value_of(copy.variables[0].reference), "s3cret");
    EXPECT_EQ(copy.variables[1].reference, "");
    std::string copy_password_ref = std::get<quoll::model::BasicAuth>(copy.auth).password_ref;
    std::string source_password_ref = std::get<quoll::model::BasicAuth>(original.auth).password_ref;
    EXPECT_NE(copy_password_ref, source_password_ref);
    EXPECT_EQ(secrets.value_of(copy_password_ref), "pw");
    EXPECT_EQ(read_file_text(folder.path() / "get-users-copy.examples.yaml"), examples);
    EXPECT_EQ(read_order(folder.path()), (std::vector<std::string> { "get-users", "get-users-copy", "later" }));
    // The source is untouched.
    EXPECT_EQ(read_request(source), original);

    auto again = clone_request(source, secrets);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(fs::path(*again).filename(), "get-users-copy-2.request.yaml");
    EXPECT_EQ(read_request(*again).name, "Get users copy");
    EXPECT_EQ(read_order(folder.path()),
        (std::vector<std::string> { "get-users", "get-users-copy-2", "get-users-copy", "later" }));
}

TEST(RenameRequest, ShowsAsARenameInGit)
{
    TempFolder repo;
    MemorySecrets secrets;
    if (run_command("git --version").output.find("git version") == std::string::npos)
        GTEST_SKIP() << "git is not installed";
    std::string git = "git -C '" + repo.path().string() + "' -c user.name=t -c user.email=t@example.test ";
    run_command(git + "init -q");
    fs::path path = make_request(repo, "List users", secrets);
    StoredRequest request = read_request(path);
    request.url = "https://example.test/users?page=1&size=50";
    request.headers = { { "Accept", "application/json", true }, { "X-Trace", "on", true } };
    ASSERT_TRUE(save_request(path, request, secrets));
    repo.write("list-users.examples.yaml", request_example_yaml("e1"));
    run_command(git + "add -A && " + git + "commit -q -m start");

    auto renamed = rename_request(path, "All users", secrets);
    ASSERT_TRUE(renamed) << renamed.error().message();
    run_command(git + "add -A");
    std::string status = run_command(git + "status --porcelain").output;
    EXPECT_NE(status.find("R  list-users.examples.yaml -> all-users.examples.yaml"), std::string::npos) << status;
    EXPECT_NE(status.find("R  list-users.request.yaml -> all-users.request.yaml"), std::string::npos) << status;
}
