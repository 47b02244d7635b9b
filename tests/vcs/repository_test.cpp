/*
 * Runs the repository operations against real git in scratch folders and checks what they leave
 * behind. A test builds its starting state with the fixture, calls the operation, then looks at
 * the outcome by another route: git run directly through GIT_OK, or the files on disk. Failures
 * are judged by their message, a fixed prefix followed either by git's own English text or by a
 * sentence from the operation itself, so rewording either breaks these tests. The later tests
 * chain operations, since a push needs a remote and a fetch needs someone else's push.
 */
#include "vcs/repository.h"

#include "git_sandbox.h"
#include "support/few_descriptors.h"
#include "vcs/git_runner.h"
#include "vcs/status.h"

namespace quoll::git {
namespace {

using test::GitTest;
using test::read_file_text;
namespace fs = std::filesystem;

// Accepts a result with or without a value, as it uses just the bool test and error(). The test
// comes first because error() on a successful std::expected is undefined; "succeeded" then makes a
// failed text comparison readable.
static std::string error_of(const auto& result)
{
    return result ? std::string("succeeded") : result.error().message();
}

TEST_F(GitTest, InitWritesTheIgnoreFileOnlyWhereThereIsNone)
{
    auto fresh = m_scratch.folder("fresh");
    // The streamed part runs only when the assertion fails, so a passing test calls init once.
    ASSERT_TRUE(init(fresh)) << error_of(init(fresh));
    EXPECT_TRUE(is_repo(fresh));
    std::string ignore = read_file_text(fresh / ".gitignore");
    EXPECT_EQ(ignore, "# Quoll local-only state (run history, per-machine). Never commit this.\n.quoll/\n");
    // 72 bytes for the comment line with its newline, plus 8 for ".quoll/" with its own.
    EXPECT_EQ(ignore.size(), 80u);

    auto kept = m_scratch.folder("kept");
    // An empty file is enough to count as present: init goes by existence, not content, and must
    // not add its lines to a file the user already has.
    m_scratch.write("kept/.gitignore", "");
    ASSERT_TRUE(init(kept));
    EXPECT_EQ(read_file_text(kept / ".gitignore"), "");
}

TEST_F(GitTest, InitInAFolderThatCannotBeUsedFailsWithGitsMessage)
{
    // The folder is never created, so the message shows that init leaves a missing folder to git
    // instead of making it first.
    auto result = init(m_scratch.path() / "missing");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, GitError::Code::Failed);
    EXPECT_NE(result.error().message().find("cannot change to"), std::string::npos) << result.error().message();
}

TEST_F(GitTest, IsRepoLooksOnlyAtTheFolderItself)
{
    // Git itself would accept "sub", because it searches upwards for the repository; is_repo does
    // not search.
    auto repository = make_repository("repo", { { "sub/a.txt", "a" } });
    EXPECT_TRUE(is_repo(repository));
    EXPECT_FALSE(is_repo(repository / "sub"));
    EXPECT_FALSE(is_repo(m_scratch.path()));
    // A linked worktree or submodule has a ".git" file instead of a folder.
    m_scratch.write("linked/.git", "gitdir: /elsewhere\n");
    // Nothing here creates the folder that this ".git" file points to, so the answer rests on the
    // entry being there, not on where it leads.
    EXPECT_TRUE(is_repo(m_scratch.path() / "linked"));
}

TEST(CloneFolderName, ComesFromTheLastPieceOfTheUrl)
{
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        { "https://example.com/team/api.git", "api" },
        { "https://example.com/team/api.git/", "api" },
        { "https://example.com/team/api.git//", "api" },
        { "https://example.com/team/api.GIT", "api.GIT" },
        { "C:\\repos\\api.git", "api" },
        { "host:api.git", "api" },
        { "git@example.com:team/api", "api" },
        { "  https://example.com/api.git  ", "api" },
        { "", "repository" },
        { "https://example.com/..", "repository" },
        { "https://example.com/.", "repository" },
        { "https://example.com/.git", "repository" },
        { "host:", "repository" },
        { "/", "repository" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(repo_dir_name(c.url), c.name);
    }
}

TEST_F(GitTest, CloneCreatesTheNamedFolderBesideOthers)
{
    auto source = make_repository("source", { { "a.txt", "from the source\n" } });
    auto parent = m_scratch.folder("parent");
    // The name comes from the trimmed URL; git gets the URL as it was sent.
    std::string url = "file://" + source.string() + "/";
    auto cloned = clone(url, parent);
    ASSERT_TRUE(cloned) << error_of(cloned);
    EXPECT_EQ(*cloned, (parent / "source").string());
    EXPECT_EQ(read_file_text(parent / "source/a.txt"), "from the source\n");

    // The name is not made unique on a second clone; git refuses the folder that is already
    // filled.
    auto again = clone(url, parent);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message().find("already exists and is not an empty directory"), std::string::npos) << again.error().message();
}

TEST_F(GitTest, CloneRefusesARelativeParent)
{
    // The URL leads nowhere either, so this exact message shows that the parent is checked before
    // git gets to try the URL. A relative parent would depend on the process's current directory.
    auto result = clone("file:///nowhere/api.git", "relative/parent");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "git exited with an error: the folder to clone into must be an absolute path");
}

TEST_F(GitTest, CommitStagesEverythingAndKeepsTheMessageAsWritten)
{
    auto folder = make_repository("commits", { { "a.txt", "a\n" } });
    m_scratch.write("commits/a.txt", "changed\n");
    // An untracked file in a new folder: "git commit -a" would leave it out, so this needs the
    // "add -A" step.
    m_scratch.write("commits/new/b.txt", "b\n");
    // "#" lines would vanish, and the body be reflowed, had an editor's
    // clean-up been applied; "-F -" keeps them.
    std::string message = "Subject line\n\nFirst body line\n# not a comment\n  indented line";
    auto committed = commit(folder, message);
    ASSERT_TRUE(committed) << error_of(committed);

    std::string raw = GIT_OK(folder, { "cat-file", "commit", "HEAD" });
    // A raw commit object is header lines, a blank line, then the message. The first "\n\n" is
    // therefore the end of the headers, even though the message has a blank line of its own. Git
    // adds the final newline.
    EXPECT_EQ(raw.substr(raw.find("\n\n") + 2), message + "\n");
    EXPECT_EQ(GIT_OK(folder, { "status", "--porcelain" }), "");
}

TEST_F(GitTest, CommitFailuresCarryGitsOwnText)
{
    auto folder = make_repository("refusals", { { "a.txt", "a\n" } });
    m_scratch.write("refusals/a.txt", "changed\n");
    // The changed file matters: with nothing to commit, git would stop for that reason instead of
    // complaining about the message.
    auto empty = commit(folder, "");
    ASSERT_FALSE(empty);
    // Git ends this line with a newline; the exact match shows that the error text is trimmed.
    EXPECT_EQ(empty.error().message(), "git exited with an error: Aborting commit due to empty commit message.");

    ASSERT_TRUE(commit(folder, "change"));
    // Nothing to commit: git says so on standard output only.
    auto nothing = commit(folder, "again");
    ASSERT_FALSE(nothing);
    // The message is built from standard error alone, so nothing follows the prefix here.
    EXPECT_EQ(nothing.error().message(), "git exited with an error: ");

    auto outside = commit(m_scratch.path() / "no-repository", "x");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().code, GitError::Code::Failed);
}

// The message goes to git on its standard input; with no pipe left to make
// for it the commit fails with its own sentence, not as a failure to run.
TEST_F(GitTest, CommitWithoutAnInputStreamSaysSo)
{
    auto folder = make_repository("no-stdin", { { "a.txt", "a\n" } });
    m_scratch.write("no-stdin/a.txt", "changed\n");
    ASSERT_TRUE(is_installed());
    // A default-constructed value means success, so the check after the block passes only if
    // commit really stored an error.
    std::expected<void, GitError> committed;
    {
        // "add -A" runs first with its two output pipes; the commit then
        // gets those two and none for its input.
        test::FewDescriptors left(4);
        // A pipe takes two descriptors: the four left cover the two output pipes, while a third
        // pipe for the input would need six.
        committed = commit(folder, "message");
    }
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message(), "git exited with an error: failed to open git stdin");
}

TEST_F(GitTest, BranchesAreCreatedListedAndCheckedOut)
{
    auto folder = make_repository("branches", { { "a.txt", "a\n" } });
    // Creating a branch also switches to it, as the next line confirms.
    ASSERT_TRUE(create_branch(folder, "feature/one"));
    EXPECT_EQ(GIT_OK(folder, { "branch", "--show-current" }), "feature/one\n");
    auto names = list_branches(folder);
    ASSERT_TRUE(names) << error_of(names);
    EXPECT_EQ(*names, (std::vector<std::string> { "feature/one", "main" }));

    ASSERT_TRUE(checkout_branch(folder, "main"));
    EXPECT_EQ(GIT_OK(folder, { "branch", "--show-current" }), "main\n");

    auto missing = checkout_branch(folder, "no-such-branch");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, GitError::Code::Failed);
}

// The folder does not exist: had git run, it would have complained about
// that instead.
TEST_F(GitTest, BranchNamesThatReadAsOptionsAreRefusedBeforeGitRuns)
{
    auto nowhere = m_scratch.path() / "nowhere";
    for (const char* name : { "", "-x", "--force" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of(create_branch(nowhere, name)), "git exited with an error: invalid branch name");
        EXPECT_EQ(error_of(checkout_branch(nowhere, name)), "git exited with an error: invalid branch name");
    }
}

// "git checkout ." restores every file of the folder from the index;
// switching to a "branch" called "." must never throw work away.
TEST_F(GitTest, CheckoutOfABranchNamedLikeAPathKeepsUncommittedWork)
{
    auto folder = make_repository("careful", { { "a.txt", "committed\n" }, { "b.txt", "committed\n" } });
    m_scratch.write("careful/a.txt", "uncommitted work\n");
    // "a.txt" is the file with unsaved changes, which a path checkout would overwrite. "b.txt" is
    // unchanged, so there the refusal itself is what counts: git would otherwise report success
    // without switching branch.
    for (const char* name : { ".", "a.txt", "b.txt" }) {
        SCOPED_TRACE(name);
        auto result = checkout_branch(folder, name);
        EXPECT_FALSE(result);
        EXPECT_EQ(read_file_text(folder / "a.txt"), "uncommitted work\n");
    }
}

TEST_F(GitTest, RemoteNamesAndUrlsThatReadAsOptionsAreRefused)
{
    auto folder = make_repository("remotes", {});
    const std::string refusal = "git exited with an error: remote name and URL must not start with '-'";
    EXPECT_EQ(error_of(add_remote(folder, "-x", "file:///somewhere")), refusal);
    EXPECT_EQ(error_of(add_remote(folder, "origin", "--upload-pack=touch /tmp/owned")), refusal);
    // Neither refused call may leave a remote behind.
    EXPECT_EQ(GIT_OK(folder, { "remote" }), "");

    ASSERT_TRUE(add_remote(folder, "origin", "file:///somewhere"));
    EXPECT_EQ(GIT_OK(folder, { "remote", "get-url", "origin" }), "file:///somewhere\n");
    auto duplicate = add_remote(folder, "origin", "file:///elsewhere");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message(), "git exited with an error: error: remote origin already exists.");
}

TEST_F(GitTest, PushSetsTheUpstreamOnceThenPushesToIt)
{
    std::string remote = make_bare_remote("remote.git");
    auto folder = make_repository("pusher", { { "a.txt", "a\n" } });
    ASSERT_TRUE(add_remote(folder, "origin", remote));
    ASSERT_TRUE(create_branch(folder, "topic"));

    // The new branch has no upstream yet, so this push has to set one; the later push relies on
    // it.
    auto first = push(folder);
    ASSERT_TRUE(first) << error_of(first);
    EXPECT_EQ(GIT_OK(folder, { "rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}" }), "origin/topic\n");

    m_scratch.write("pusher/a.txt", "second\n");
    ASSERT_TRUE(commit(folder, "second"));
    auto second = push(folder);
    ASSERT_TRUE(second) << error_of(second);
    auto bare = fs::path(remote.substr(std::string("file://").size()));
    EXPECT_EQ(GIT_OK(bare, { "rev-parse", "topic" }), GIT_OK(folder, { "rev-parse", "HEAD" }));
}

TEST_F(GitTest, PushWithoutARemoteFailsWithGitsMessage)
{
    auto folder = make_repository("lonely", {});
    auto result = push(folder);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("'origin' does not appear to be a git repository"), std::string::npos) << result.error().message();
}

TEST_F(GitTest, FetchBringsInWhatOthersPushed)
{
    std::string remote = make_bare_remote("shared.git");
    auto mine = make_repository("mine", { { "a.txt", "a\n" } });
    ASSERT_TRUE(add_remote(mine, "origin", remote));
    // Besides sharing the commit, this sets the upstream that the ahead and behind counts are
    // measured against.
    ASSERT_TRUE(push(mine));
    // The URL ends in "shared.git", so the clone lands in "shared", the folder written to below.
    auto theirs = clone(remote, m_scratch.path());
    ASSERT_TRUE(theirs) << error_of(theirs);
    m_scratch.write("shared/a.txt", "their change\n");
    ASSERT_TRUE(commit(*theirs, "theirs"));
    ASSERT_TRUE(push(*theirs));

    // Fetch moves the remote-tracking branch and leaves the local one alone, hence one commit
    // behind and none ahead.
    ASSERT_TRUE(fetch(mine)) << error_of(fetch(mine));
    auto state = git::status(mine);
    ASSERT_TRUE(state) << error_of(state);
    EXPECT_EQ(state->behind, 1u);
    EXPECT_EQ(state->ahead, 0u);
}

}
}
