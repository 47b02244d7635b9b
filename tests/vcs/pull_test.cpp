/*
 * Exercises pull, and the settling of conflicts after it, with two clones of one bare remote. A
 * typical test commits and pushes in one clone, commits in the other without pushing, and then
 * pulls there, which makes the histories diverge. Conflicts come back as a successful result with
 * a flag set, while other failures come back as errors. Later steps read the working files, the
 * status and the comparison to see what the pull or the resolution left behind.
 */
#include "vcs/pull.h"

#include "codec/codec.h"
#include "git_sandbox.h"
#include "vcs/diff_file.h"
#include "vcs/repository.h"
#include "vcs/status.h"

namespace quoll::git {
namespace {

using test::read_file_text;

// Two clones of one bare remote, as two people sharing a workspace.
class PullTest : public test::GitTest {
protected:
    void SetUp() override
    {
        // Has to come first: it sets the environment that gives the git runs below their identity
        // and makes main the first branch, the name pushed here.
        GitTest::SetUp();
        std::string remote = make_bare_remote("shared.git");
        auto seed = make_repository("seed", { { "api.request.yaml", "base\n" } });
        GIT_OK(seed, { "push", "-q", remote, "main" });
        auto mine = clone(remote, m_scratch.folder("mine"));
        auto theirs = clone(remote, m_scratch.folder("theirs"));
        // A fatal failure in SetUp keeps the test body from running, so no test sees an empty
        // path.
        ASSERT_TRUE(mine && theirs);
        m_mine = *mine;
        m_theirs = *theirs;
    }

    void commit_in(const std::filesystem::path& folder, std::initializer_list<std::pair<const char*, std::string>> files, bool and_push)
    {
        for (const auto& [name, content] : files)
            std::ofstream(folder / name, std::ios::binary) << content;
        // A failure here ends only this helper; the calling test goes on.
        ASSERT_TRUE(commit(folder, "change"));
        if (and_push) {
            ASSERT_TRUE(push(folder));
        }
    }

    std::filesystem::path m_mine;
    std::filesystem::path m_theirs;
};

TEST_F(PullTest, UpToDateAndFastForwardReportGitsOutputTrimmed)
{
    auto idle = pull(m_mine);
    ASSERT_TRUE(idle) << idle.error().message();
    EXPECT_EQ(codec::to_json_compact(*idle), R"j({"conflicted":false,"detail":"Already up to date."})j");

    commit_in(m_theirs, { { "api.request.yaml", "their change\n" } }, true);
    auto forward = pull(m_mine);
    ASSERT_TRUE(forward) << forward.error().message();
    EXPECT_FALSE(forward->conflicted);
    EXPECT_TRUE(forward->detail.starts_with("Updating ")) << forward->detail;
    EXPECT_FALSE(forward->detail.ends_with('\n'));
    EXPECT_EQ(read_file_text(m_mine / "api.request.yaml"), "their change\n");
}

// A user who set pull.rebase still gets a merge, so "ours" stays this
// folder's version; under a rebase it would have been the upstream's.
TEST_F(PullTest, ConflictsAreAnOutcomeSettledSideBySide)
{
    // The push has to precede the pull below, and the local commit stays unpushed. Both sides
    // change one file and both add b.txt with different content, so two kinds of conflict arise.
    commit_in(m_theirs, { { "api.request.yaml", "their change\n" }, { "b.txt", "their b\n" } }, true);
    GIT_OK(m_mine, { "config", "pull.rebase", "true" });
    commit_in(m_mine, { { "api.request.yaml", "my change\n" }, { "b.txt", "my b\n" } }, false);

    auto pulled = pull(m_mine);
    ASSERT_TRUE(pulled) << pulled.error().message();
    EXPECT_EQ(codec::to_json_compact(*pulled), "{\"conflicted\":true,\"detail\":\"Merge left conflicts \u2014 resolve them in your git tool.\"}");
    // The size counts bytes: 53 characters, of which the dash takes three bytes in UTF-8, make 55.
    EXPECT_EQ(pulled->detail.size(), 55u);
    auto state = git::status(m_mine);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->has_conflicts);
    std::vector<GitEntry> conflicted { { "api.request.yaml", ChangeKind::Conflicted }, { "b.txt", ChangeKind::Conflicted } };
    EXPECT_EQ(state->entries, conflicted);

    ASSERT_TRUE(resolve_conflict(m_mine, "api.request.yaml", Side::Ours));
    EXPECT_EQ(read_file_text(m_mine / "api.request.yaml"), "my change\n");
    ASSERT_TRUE(resolve_conflict(m_mine, "b.txt", Side::Theirs));
    EXPECT_EQ(read_file_text(m_mine / "b.txt"), "their b\n");
    // Status no longer lists a conflict once both files are resolved, so resolving also records
    // the choice in git's index and does not merely rewrite the file.
    auto settled_state = git::status(m_mine);
    ASSERT_TRUE(settled_state);
    EXPECT_FALSE(settled_state->has_conflicts);

    auto settled = commit(m_mine, "Merge their change");
    ASSERT_TRUE(settled) << settled.error().message();
    // Four proves that the last commit has both parents. With this folder's commit as its sole
    // parent, theirs would be out of reach and the count would be 3.
    EXPECT_EQ(GIT_OK(m_mine, { "rev-list", "--count", "HEAD" }), "4\n"); // seed, theirs, mine, the merge
}

TEST_F(PullTest, OtherFailuresAreGitsError)
{
    // Only the address changes, so the pull fails at reaching the remote and leaves no conflicts,
    // which keeps it an error.
    GIT_OK(m_mine, { "remote", "set-url", "origin", "file://" + (m_scratch.path() / "vanished.git").string() });
    auto unreachable = pull(m_mine);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().code, GitError::Code::Failed);
    EXPECT_NE(unreachable.error().message().find("does not appear to be a git repository"), std::string::npos) << unreachable.error().message();

    // Outside a repository the status after the failed pull fails too; its error stands.
    auto plain = pull(m_scratch.folder("plain"));
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().message().find("not a git repository"), std::string::npos) << plain.error().message();
}

// Checking out a side of a file that is not in conflict would replace its
// uncommitted edits, so only what git lists as unmerged is resolved.
TEST_F(PullTest, OnlyAFileGitListsAsUnmergedIsResolved)
{
    commit_in(m_theirs, { { "api.request.yaml", "their change\n" } }, true);
    // The other clone has neither b.txt nor *.yaml, so only api.request.yaml conflicts. A file
    // really named *.yaml matters because, read as a pattern, that name would also match the
    // conflicted file.
    commit_in(m_mine, { { "api.request.yaml", "my change\n" }, { "b.txt", "my b\n" }, { "*.yaml", "starred\n" } }, false);
    auto pulled = pull(m_mine);
    ASSERT_TRUE(pulled && pulled->conflicted) << (pulled ? pulled->detail : pulled.error().message());
    // Written after the merge and not committed, so git holds no copy of these edits and a
    // checkout would lose them.
    std::ofstream(m_mine / "b.txt") << "edited b\n";
    std::ofstream(m_mine / "*.yaml") << "edited star\n";

    struct Case {
        const char* name;
        const char* path;
    };
    const Case refused[] = {
        { "a tracked file with uncommitted edits", "b.txt" },
        { "a path git does not know", "no-such.request.yaml" },
        { "the folder that holds the conflict", "." },
        { "a name that reads as a pattern", "*.yaml" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        for (Side side : { Side::Ours, Side::Theirs }) {
            auto result = resolve_conflict(m_mine, c.path, side);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), "git exited with an error: '" + std::string(c.path)
                    + "' is not in conflict, so there is no side to take; its changes were left as they are");
        }
    }
    EXPECT_EQ(read_file_text(m_mine / "b.txt"), "edited b\n");
    EXPECT_EQ(read_file_text(m_mine / "*.yaml"), "edited star\n");
    // The markers are still there, so none of the eight refused calls settled the real conflict
    // through "." or the pattern.
    EXPECT_NE(read_file_text(m_mine / "api.request.yaml").find("<<<<<<<"), std::string::npos);

    // A leading ./ still names the same file, so paths are not compared letter by letter with
    // git's list.
    ASSERT_TRUE(resolve_conflict(m_mine, "./api.request.yaml", Side::Theirs));
    EXPECT_EQ(read_file_text(m_mine / "api.request.yaml"), "their change\n");
    // Settled once, it is no longer in conflict.
    EXPECT_FALSE(resolve_conflict(m_mine, "api.request.yaml", Side::Ours));
    EXPECT_EQ(read_file_text(m_mine / "api.request.yaml"), "their change\n");
    EXPECT_EQ(read_file_text(m_mine / "b.txt"), "edited b\n");
}

// The working file of a conflicted request holds git's markers and reads as
// no request: its comparison is git's text, not rows that read as a deletion.
TEST_F(PullTest, AConflictedRequestIsComparedAsText)
{
    // Each version has the fields of a request, so it is the merge that makes the working file
    // unreadable. The commit on this side still holds a request, which leaves one side readable
    // and one not.
    commit_in(m_theirs, { { "api.request.yaml", "id: 7d0c0d52-0000-4000-8000-000000000003\nname: Ping\nurl: https://theirs.test/ping\n" } }, true);
    commit_in(m_mine, { { "api.request.yaml", "id: 7d0c0d52-0000-4000-8000-000000000003\nname: Ping\nurl: https://mine.test/ping\n" } }, false);
    auto pulled = pull(m_mine);
    ASSERT_TRUE(pulled && pulled->conflicted) << (pulled ? pulled->detail : pulled.error().message());

    auto diff = diff_file(m_mine, "api.request.yaml");
    ASSERT_TRUE(diff) << diff.error().message();
    EXPECT_EQ(diff->kind, "text");
    // Status calls such a file Conflicted, but the comparison answers Modified.
    EXPECT_EQ(diff->overall, ChangeKind::Modified);
    EXPECT_TRUE(diff->changes.empty());
    // This folder's commit has only its own URL, so theirs can come only from the merged working
    // file.
    EXPECT_NE(diff->text.find("https://theirs.test/ping"), std::string::npos) << diff->text;
    EXPECT_NE(diff->text.find("<<<<<<<"), std::string::npos) << diff->text;
}

}
}
