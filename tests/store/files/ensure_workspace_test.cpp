#include "store/files/ensure_workspace.h"

#include "codec/codec.h"
#include "store/file_size_limit.h"
#include "store/scratch_folder.h"
#include "store/files/workspace_meta.h"
#include "store/files/yaml_file.h"

#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using quoll::store::StoreError;
using quoll::store::WorkspaceMeta;
using quoll::test::read_file_text;
using quoll::test::TempFolder;

TEST(EnsureWorkspace, UpgradesALegacyWorkspaceInPlace)
{
    TempFolder root;
    root.write("larkspur.workspace.yaml", "name: Demo\nglobals: []\n");
    root.write(".larkspur/history.jsonl", "{\"entry\":1}\n");
    root.write(".gitignore", ".larkspur/\n");

    auto ensured = quoll::store::ensure_workspace(root.path());
    ASSERT_TRUE(ensured) << ensured.error().message();

    EXPECT_FALSE(fs::exists(root.path() / "larkspur.workspace.yaml"));
    EXPECT_FALSE(fs::exists(root.path() / ".larkspur"));
    EXPECT_EQ(read_file_text(root.path() / ".quoll" / "history.jsonl"), "{\"entry\":1}\n");
    EXPECT_EQ(read_file_text(root.path() / ".gitignore"), ".larkspur/\n.quoll/\n");
    auto meta = quoll::store::read_yaml<WorkspaceMeta>(root.path() / "quoll.workspace.yaml");
    ASSERT_TRUE(meta) << meta.error().message();
    EXPECT_EQ(meta->name, "Demo");

    // Once upgraded, a later check finds the workspace file and touches nothing.
    root.write(".larkspur/left.txt", "x");
    ASSERT_TRUE(quoll::store::ensure_workspace(root.path()));
    EXPECT_TRUE(fs::exists(root.path() / ".larkspur" / "left.txt"));
}

TEST(EnsureWorkspace, AddsTheNewPrivateFolderOnlyToAGitignoreThatNamesJustTheOldOne)
{
    struct Case {
        const char* name;
        std::optional<std::string> before; // nullopt: no .gitignore
        std::optional<std::string> after;  // nullopt: still none
    };
    const Case cases[] = {
        { "folder line", ".larkspur/\n", ".larkspur/\n.quoll/\n" },
        { "no final newline", ".larkspur", ".larkspur\n.quoll/\n" },
        { "CRLF line", "dist\r\n.larkspur\r\n", "dist\r\n.larkspur\r\n.quoll/\n" },
        { "white space and slashes around", "  .larkspur//  \n", "  .larkspur//  \n.quoll/\n" },
        { "already names the new folder", ".larkspur/\n.quoll\n", ".larkspur/\n.quoll\n" },
        { "new folder with white space", ".larkspur\n  .quoll//\t\n", ".larkspur\n  .quoll//\t\n" },
        { "anchored pattern is no name", "/.larkspur\n", "/.larkspur\n" },
        { "glob is no name", ".larkspur/*\n", ".larkspur/*\n" },
        { "case matters", ".LARKSPUR\n", ".LARKSPUR\n" },
        { "unrelated", "node_modules\n", "node_modules\n" },
        { "empty", "", "" },
        { "not UTF-8 is left alone", ".larkspur\n\xFF\n", ".larkspur\n\xFF\n" },
        { "no .gitignore gets none", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        root.write("larkspur.workspace.yaml", "name: W\n");
        root.folder(".larkspur");
        if (c.before)
            root.write(".gitignore", *c.before);

        auto ensured = quoll::store::ensure_workspace(root.path());
        ASSERT_TRUE(ensured) << ensured.error().message();
        EXPECT_TRUE(fs::is_directory(root.path() / ".quoll"));
        if (!c.after) {
            EXPECT_FALSE(fs::exists(root.path() / ".gitignore"));
            continue;
        }
        EXPECT_EQ(read_file_text(root.path() / ".gitignore"), *c.after);
    }
}

TEST(EnsureWorkspace, LeavesWhatItMustNotReplace)
{
    {
        SCOPED_TRACE("both workspace files: nothing moves");
        TempFolder root;
        root.write("quoll.workspace.yaml", "name: New\n");
        root.write("larkspur.workspace.yaml", "name: Old\n");
        root.write(".larkspur/history.jsonl", "old");
        ASSERT_TRUE(quoll::store::ensure_workspace(root.path()));
        EXPECT_EQ(read_file_text(root.path() / "quoll.workspace.yaml"), "name: New\n");
        EXPECT_EQ(read_file_text(root.path() / "larkspur.workspace.yaml"), "name: Old\n");
        EXPECT_TRUE(fs::exists(root.path() / ".larkspur" / "history.jsonl"));
        EXPECT_FALSE(fs::exists(root.path() / ".quoll"));
    }
    {
        SCOPED_TRACE("a former private file, not folder, stays");
        TempFolder root;
        root.write("larkspur.workspace.yaml", "name: W\n");
        root.write(".larkspur", "a file");
        ASSERT_TRUE(quoll::store::ensure_workspace(root.path()));
        EXPECT_TRUE(fs::is_regular_file(root.path() / "quoll.workspace.yaml"));
        EXPECT_EQ(read_file_text(root.path() / ".larkspur"), "a file");
        EXPECT_FALSE(fs::exists(root.path() / ".quoll"));
    }
    {
        SCOPED_TRACE("an existing new private folder is kept, the former one stays");
        TempFolder root;
        root.write("larkspur.workspace.yaml", "name: W\n");
        root.write(".larkspur/history.jsonl", "old");
        root.write(".quoll/history.jsonl", "new");
        ASSERT_TRUE(quoll::store::ensure_workspace(root.path()));
        EXPECT_EQ(read_file_text(root.path() / ".quoll" / "history.jsonl"), "new");
        EXPECT_EQ(read_file_text(root.path() / ".larkspur" / "history.jsonl"), "old");
    }
}

TEST(EnsureWorkspace, AFolderWithoutAWorkspaceFileIsNone)
{
    struct Case {
        const char* name;
        const char* legacy_folder; // created as a folder when not null
    };
    const Case cases[] = {
        { "nothing at all", nullptr },
        { "legacy workspace name on a folder", "larkspur.workspace.yaml" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        if (c.legacy_folder)
            root.folder(c.legacy_folder);
        fs::path as_written = root.path() / "." / "";
        auto ensured = quoll::store::ensure_workspace(as_written);
        ASSERT_FALSE(ensured);
        EXPECT_EQ(ensured.error().code, StoreError::Code::NotWorkspace);
        EXPECT_EQ(ensured.error().message(), "not a workspace (no quoll.workspace.yaml): " + as_written.string());
        EXPECT_FALSE(fs::exists(root.path() / "quoll.workspace.yaml"));
    }
}

TEST(EnsureWorkspace, AGitignoreThatCannotBeWrittenFailsAfterTheRenames)
{
    TempFolder root;
    root.write("larkspur.workspace.yaml", "name: W\n");
    root.folder(".larkspur");
    root.write(".gitignore", ".larkspur\n");
    std::expected<void, StoreError> ensured;
    {
        quoll::test::FileSizeLimit limit(4); // shorter than the new .gitignore
        ensured = quoll::store::ensure_workspace(root.path());
    }
    ASSERT_FALSE(ensured);
    EXPECT_TRUE(ensured.error().message().starts_with("io error at '" + (root.path() / ".gitignore").string() + "': "))
        << ensured.error().message();
    EXPECT_TRUE(fs::exists(root.path() / "quoll.workspace.yaml"));
    EXPECT_TRUE(fs::is_directory(root.path() / ".quoll"));
    EXPECT_EQ(read_file_text(root.path() / ".gitignore"), ".larkspur\n");
}

TEST(WorkspaceMetaRecord, ReadsAndWritesItsTwoKeys)
{
    auto read = quoll::codec::from_yaml<WorkspaceMeta>("globals:\n  - key: host\n    value: localhost\nname: Demo\nextra: 1\n");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->name, "Demo");
    ASSERT_EQ(read->globals.size(), 1u);
    EXPECT_EQ(read->globals[0].value, "localhost");
    EXPECT_EQ(quoll::codec::to_json_compact(*read),
        R"({"name":"Demo","globals":[{"key":"host","value":"localhost","enabled":true,"secret":false,"script":false,"reference":""}]})");
    EXPECT_EQ(quoll::codec::to_json_compact(WorkspaceMeta { "Empty", {} }), R"({"name":"Empty","globals":[]})");

    auto round = quoll::codec::from_yaml<WorkspaceMeta>(quoll::codec::to_yaml(*read));
    ASSERT_TRUE(round) << round.error().message();
    EXPECT_EQ(*round, *read);

    struct Case {
        const char* name;
        const char* yaml;
        const char* error_start;
    };
    const Case failures[] = {
        { "no name", "globals: []\n", "missing field `name`" },
        { "name twice", "name: a\nname: b\n", "duplicate field `name`" },
        { "not a mapping", "- a\n", "invalid type: sequence, expected struct WorkspaceMeta" },
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        auto failed = quoll::codec::from_yaml<WorkspaceMeta>(c.yaml);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().message().starts_with(c.error_start)) << failed.error().message();
    }
    auto no_globals = quoll::codec::from_yaml<WorkspaceMeta>("name: Bare\n");
    ASSERT_TRUE(no_globals);
    EXPECT_TRUE(no_globals->globals.empty());
}
