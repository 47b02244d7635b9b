/*
 * Creates and renames workspaces in temporary folders and checks what is left on disk.
 * scaffold_workspace lays down the bare folder, while create_workspace also adds a sample request
 * with its environment and returns the opened workspace. rename_workspace changes the name in an
 * existing workspace file. The tests hold them to two rules: files the user already has are kept,
 * and a refused call leaves the folder as it was.
 */
#include "store/ops/create_workspace.h"

#include "store/scratch_folder.h"
#include "store/files/environment.h"
#include "store/files/stored_request.h"
#include "store/files/workspace_meta.h"
#include "store/files/yaml_file.h"
#include "store/workspace_fixture.h"

#include <gtest/gtest.h>
#include <regex>

namespace fs = std::filesystem;
using quoll::store::create_workspace;
using quoll::store::rename_workspace;
using quoll::store::scaffold_workspace;
using quoll::test::read_file_text;
using quoll::test::TempFolder;

namespace {

// Sorted because directory iteration has no fixed order. Hidden files and folders are included,
// but nothing below the first level.
std::vector<std::string> entries_of(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}

TEST(ScaffoldWorkspace, MakesExactlyTheWorkspaceFileThePrivateFolderAndAGitignore)
{
    TempFolder parent;
    // Neither "deep" nor "new" exists, so the call has to create the whole chain.
    fs::path root = parent.path() / "deep" / "new";
    auto made = scaffold_workspace(root, "");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, root);
    EXPECT_EQ(entries_of(root), (std::vector<std::string> { ".gitignore", ".quoll", "quoll.workspace.yaml" }));
    EXPECT_EQ(read_file_text(root / ".gitignore"), ".quoll/\n");
    EXPECT_TRUE(fs::is_empty(root / ".quoll"));
    auto meta = quoll::store::read_yaml<quoll::store::WorkspaceMeta>(root / "quoll.workspace.yaml");
    ASSERT_TRUE(meta) << meta.error().message();
    // An empty name is stored as it is: the file equals default metadata, with no name derived
    // from the folder.
    EXPECT_EQ(*meta, quoll::store::WorkspaceMeta {});

    TempFolder with_gitignore;
    // An existing .gitignore stays byte for byte the same, so no line for .quoll is appended to
    // it.
    with_gitignore.write(".gitignore", "node_modules/\n");
    ASSERT_TRUE(scaffold_workspace(with_gitignore.path(), "Mine"));
    EXPECT_EQ(read_file_text(with_gitignore.path() / ".gitignore"), "node_modules/\n");
}

TEST(ScaffoldWorkspace, RefusesAFolderThatIsAlreadyAWorkspace)
{
    // Either file name alone is enough for the folder to count as a workspace.
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        { "current workspace file", "quoll.workspace.yaml" },
        { "former identity's workspace file", "larkspur.workspace.yaml" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        root.write(c.file, "name: Existing\nglobals:\n- key: k\n  value: v\n");
        auto made = scaffold_workspace(root.path(), "New");
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message(),
            "a workspace already exists in '" + root.path().string() + "'; open it instead of creating one there");
        EXPECT_FALSE(create_workspace(root.path(), "New"));
        // Checked after both refused calls, so it shows that neither left a .quoll folder, a
        // .gitignore or sample files behind.
        EXPECT_EQ(entries_of(root.path()), std::vector<std::string> { c.file });
        EXPECT_EQ(read_file_text(root.path() / c.file), "name: Existing\nglobals:\n- key: k\n  value: v\n");
    }
}

TEST(CreateWorkspace, OpensWithTheSampleRequestAndEnvironment)
{
    TempFolder parent;
    fs::path root = parent.path() / "demo";
    auto workspace = create_workspace(root, "Demo");
    ASSERT_TRUE(workspace) << workspace.error().message();
    EXPECT_EQ(workspace->name, "Demo");
    // The request is the only node. The workspace file and the hidden folders do not show up in
    // the tree.
    EXPECT_EQ(quoll::test::rendered(workspace->nodes), std::vector<std::string> { "request Get IP get-ip.request.yaml" });
    const auto& node = std::get<quoll::store::RequestNode>(workspace->nodes[0]);
    EXPECT_EQ(node.method, "GET");
    EXPECT_EQ(node.protocol, "http");

    auto request = quoll::store::read_yaml<quoll::store::StoredRequest>(root / "get-ip.request.yaml");
    ASSERT_TRUE(request) << request.error().message();
    // The variable named here must match the key in the Local environment checked below, or the
    // sample request would have no address.
    EXPECT_EQ(request->url, "{{baseUrl}}/ip");
    EXPECT_TRUE(std::holds_alternative<quoll::model::NoAuth>(request->auth));
    // The setting is left unset, which differs from storing false.
    EXPECT_FALSE(request->follow_redirects.has_value());

    ASSERT_EQ(workspace->environments.size(), 1u);
    const auto& local = workspace->environments[0];
    EXPECT_EQ(local.name, "Local");
    EXPECT_EQ(local.color, "");
    // The pattern is that of a random UUID: the third group starts with the version digit 4, the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(local.id, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));
    ASSERT_EQ(local.variables.size(), 1u);
    const auto& base_url = local.variables[0];
    EXPECT_EQ(base_url.key, "baseUrl");
    EXPECT_TRUE(base_url.value.starts_with("https://")) << base_url.value;
    // The search starts at index 8, just past the scheme, so no slash may follow the host. The
    // request appends "/ip", and a base ending in a slash would give "//ip".
    EXPECT_EQ(base_url.value.find('/', std::string("https://").size()), std::string::npos) << base_url.value;
    EXPECT_TRUE(base_url.enabled);
    EXPECT_FALSE(base_url.secret);
    EXPECT_FALSE(base_url.script);
    EXPECT_EQ(base_url.reference, "");
    EXPECT_EQ(workspace->environment_paths, std::vector<std::string> { (root / ".env" / "Local.env.yaml").string() });
    EXPECT_FALSE(fs::exists(root / ".order.yaml"));
}

TEST(CreateWorkspace, NeverOverwritesAFileThatIsAlreadyThere)
{
    TempFolder root;
    std::string mine = quoll::test::request_yaml("Mine");
    // This file and the environment below take exactly the names the samples would use. The call
    // still succeeds and leaves both alone.
    root.write("get-ip.request.yaml", mine);
    root.write(".env/Local.env.yaml", "id: x\nname: My local\n");
    auto workspace = create_workspace(root.path(), "Demo");
    ASSERT_TRUE(workspace) << workspace.error().message();
    EXPECT_EQ(read_file_text(root.path() / "get-ip.request.yaml"), mine);
    EXPECT_EQ(read_file_text(root.path() / ".env" / "Local.env.yaml"), "id: x\nname: My local\n");
}

TEST(RenameWorkspace, ChangesOnlyTheNameAndDropsUnknownKeys)
{
    TempFolder root;
    // The key "extra" has no place in the workspace metadata and is gone after the rewrite. The
    // quotes around 1 make it a string in YAML.
    root.write("quoll.workspace.yaml", "name: Old\nextra: 1\nglobals:\n- key: a\n  value: '1'\n");
    // An empty name is accepted and replaces the old one.
    ASSERT_TRUE(rename_workspace(root.path(), ""));
    auto meta = quoll::store::read_yaml<quoll::store::WorkspaceMeta>(root.path() / "quoll.workspace.yaml");
    ASSERT_TRUE(meta) << meta.error().message();
    EXPECT_EQ(meta->name, "");
    ASSERT_EQ(meta->globals.size(), 1u);
    EXPECT_EQ(meta->globals[0].value, "1");
    EXPECT_EQ(read_file_text(root.path() / "quoll.workspace.yaml").find("extra"), std::string::npos);

    TempFolder empty;
    // The folder exists but holds no workspace file. Renaming has to fail there instead of
    // creating one.
    auto missing = rename_workspace(empty.path(), "X");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, quoll::store::StoreError::Code::Io);
    EXPECT_FALSE(fs::exists(empty.path() / "quoll.workspace.yaml"));
}
