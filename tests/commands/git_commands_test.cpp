/*
 * Runs the git commands through the command table against real repositories in a scratch folder.
 * The first two tests send the same list of calls with no workspace open and then with folders
 * outside it, and expect the guard to refuse each one before git does anything. The third takes
 * one workspace from git_init to a pushed branch, where each step builds on the state left by the
 * one before. Cloning is tested apart, as it works without an open workspace.
 */
#include "commands/git_commands.h"

#include "command_fixture.h"
#include "vcs/git_sandbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quoll::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The scratch folder and the helpers that make repositories come from the base class; this class
// adds the application the commands run in.
class GitCommands : public test::GitTest {
protected:
    // Sets the guard's root directly instead of calling open_workspace, which refuses a folder
    // that is not a workspace. The plain folders used here are therefore enough.
    void open(const fs::path& root) { m_app.services().guard->set(root); }

    test::CommandFixture m_app;
};

// Every command that runs git in a folder, with arguments that would get
// past its own refusals.
static std::vector<std::pair<std::string, json>> guarded_calls(const std::string& root, const std::string& path)
{
    // Both refusal tests go through this list, so a new command that takes a root is covered by
    // adding it here. The remote's URL is never contacted, since every call is expected to be
    // refused.
    return {
        { "git_is_repo", { { "root", root } } },
        { "git_init", { { "root", root } } },
        { "git_add_remote", { { "root", root }, { "name", "origin" }, { "url", "file:///x" } } },
        { "git_status", { { "root", root } } },
        { "git_diff_file", { { "root", root }, { "path", path } } },
        { "git_list_branches", { { "root", root } } },
        { "git_commit", { { "root", root }, { "message", "m" } } },
        { "git_resolve_conflict", { { "root", root }, { "path", path }, { "ours", true } } },
        { "git_create_branch", { { "root", root }, { "name", "b" } } },
        { "git_checkout_branch", { { "root", root }, { "name", "b" } } },
        { "git_fetch", { { "root", root } } },
        { "git_pull", { { "root", root } } },
        { "git_push", { { "root", root } } },
    };
}

TEST_F(GitCommands, NothingRunsWithoutAnOpenWorkspace)
{
    auto folder = m_scratch.folder("never-opened");
    for (const auto& [name, arguments] : guarded_calls(folder.string(), "a.request.yaml")) {
        SCOPED_TRACE(name);
        EXPECT_EQ(m_app.error(name, arguments), "no workspace is open");
    }
    // git_init is among the calls, so a missing .git folder shows that the refusal came before git
    // ran.
    EXPECT_FALSE(fs::exists(folder / ".git"));
}

TEST_F(GitCommands, FoldersAndFilesOutsideTheWorkspaceAreRefused)
{
    auto workspace = m_scratch.folder("workspace");
    auto elsewhere = m_scratch.folder("elsewhere");
    // The file really exists, so a refusal below can't be mistaken for a missing file.
    m_scratch.write("secret.txt", "not yours\n");
    // The link lies inside the workspace but leads to the folder above it. A check that looked at
    // the spelling of a path without resolving links would let "up/secret.txt" through.
    fs::create_directory_symlink(m_scratch.path(), workspace / "up");
    open(workspace);

    const std::string outside = "path is outside the open workspace";
    // A relative root is refused even when it names the workspace.
    for (const auto& root : { std::string("workspace"), elsewhere.string(), (workspace / "..").string(), (workspace / "up").string() }) {
        for (const auto& [name, arguments] : guarded_calls(root, "a.txt")) {
            SCOPED_TRACE(name + " in " + root);
            EXPECT_EQ(m_app.error(name, arguments), outside);
        }
    }
    // Here the root is valid and the file is what leads outside: by "..", through the link, and as
    // an absolute path.
    for (const auto& path : { std::string("../secret.txt"), std::string("up/secret.txt"), (m_scratch.path() / "secret.txt").string() }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(m_app.error("git_diff_file", { { "root", workspace.string() }, { "path", path } }), outside);
        EXPECT_EQ(m_app.error("git_resolve_conflict", { { "root", workspace.string() }, { "path", path }, { "ours", false } }), outside);
    }
    EXPECT_FALSE(fs::exists(elsewhere / ".git"));
    EXPECT_FALSE(fs::exists(m_scratch.path() / ".git"));
}

TEST_F(GitCommands, AWorkspaceUnderVersionControl)
{
    auto workspace = m_scratch.folder("team");
    m_scratch.write("team/api/list.request.yaml", "id: x\nname: List\nmethod: GET\nurl: https://api.example.com/items\n");
    open(workspace);
    std::string root = workspace.string();

    EXPECT_EQ(m_app.value("git_installed"), true);
    EXPECT_EQ(m_app.value("git_is_repo", { { "root", root } }), false);
    EXPECT_EQ(m_app.value("git_init", { { "root", root } }), nullptr);
    EXPECT_EQ(m_app.value("git_is_repo", { { "root", root } }), true);
    // The folder lies inside the repository, where git itself would find the parent's .git. The
    // command answers true for the top folder alone.
    EXPECT_EQ(m_app.value("git_is_repo", { { "root", (workspace / "api").string() } }), false);

    // The answers' own bytes: keys in the records' order.
    EXPECT_EQ(m_app.call("git_status", { { "root", root } }).json,
        R"j({"branch":"main","upstream":null,"hasRemote":false,"ahead":0,"behind":0,"entries":[{"path":".gitignore","change":"untracked"},{"path":"api/list.request.yaml","change":"untracked"}],"hasConflicts":false})j");
    // The files were untracked and there is no separate step to add them, so the commit has to
    // take them in itself. The diff below relies on that, as it compares with the committed
    // request.
    EXPECT_EQ(m_app.value("git_commit", { { "root", root }, { "message", "Add the team's requests\n\nFirst cut." } }), nullptr);

    // Only the URL differs from the committed request, so exactly one change is expected.
    m_scratch.write("team/api/list.request.yaml", "id: x\nname: List\nmethod: GET\nurl: https://api.example.com/v2/items\n");
    EXPECT_EQ(m_app.call("git_diff_file", { { "root", root }, { "path", "api/list.request.yaml" } }).json,
        R"j({"kind":"request","overall":"modified","changes":[{"label":"URL","before":"https://api.example.com/items","after":"https://api.example.com/v2/items"}],"text":""})j");

    // The edited URL is still uncommitted, so there is something to commit and the empty message
    // is what stops it.
    EXPECT_EQ(m_app.error("git_commit", { { "root", root }, { "message", "" } }),
        "git exited with an error: Aborting commit due to empty commit message.");

    EXPECT_EQ(m_app.value("git_create_branch", { { "root", root }, { "name", "v2" } }), nullptr);
    // A name with a leading dash could be read by git as an option, so it must be refused as a
    // branch name.
    EXPECT_EQ(m_app.error("git_create_branch", { { "root", root }, { "name", "-x" } }), "git exited with an error: invalid branch name");
    EXPECT_EQ(m_app.value("git_list_branches", { { "root", root } }), json::array({ "main", "v2" }));
    // Commits the pending edit first, so the switch to main starts without uncommitted changes.
    EXPECT_EQ(m_app.value("git_commit", { { "root", root }, { "message", "Version 2" } }), nullptr);
    EXPECT_EQ(m_app.value("git_checkout_branch", { { "root", root }, { "name", "main" } }), nullptr);

    std::string remote = make_bare_remote("team.git");
    EXPECT_EQ(m_app.value("git_add_remote", { { "root", root }, { "name", "origin" }, { "url", remote } }), nullptr);
    // The first push also sets the upstream: it was null in the earlier status and is
    // "origin/main" in the one below.
    EXPECT_EQ(m_app.value("git_push", { { "root", root } }), nullptr);
    EXPECT_EQ(m_app.value("git_fetch", { { "root", root } }), nullptr);
    EXPECT_EQ(m_app.value("git_pull", { { "root", root } }), json({ { "conflicted", false }, { "detail", "Already up to date." } }));
    auto status = m_app.value("git_status", { { "root", root } });
    EXPECT_EQ(status["upstream"], "origin/main");
    EXPECT_EQ(status["hasRemote"], true);
}

TEST_F(GitCommands, CloneNeedsNoOpenWorkspaceOnlyAnAbsoluteParent)
{
    auto source = make_repository("api", { { "a.txt", "a\n" } });
    GIT_OK(m_scratch.path(), { "clone", "-q", "--bare", source.string(), "api.git" });
    auto parent = m_scratch.folder("checkouts");

    // The last part of the URL is "api.git/", and the folder becomes "api": the slash and the
    // ending are both dropped. The answer is the path of the new folder.
    EXPECT_EQ(m_app.value("git_clone", { { "url", "file://" + (m_scratch.path() / "api.git").string() + "/" }, { "parent", parent.string() } }),
        (parent / "api").string());
    EXPECT_TRUE(fs::exists(parent / "api/a.txt"));
    // Both the source and the parent are bad here. The error names the parent, so that check comes
    // before any attempt to clone.
    EXPECT_EQ(m_app.error("git_clone", { { "url", "file:///nowhere.git" }, { "parent", "checkouts" } }),
        "git exited with an error: the folder to clone into must be an absolute path");
}

}
}
