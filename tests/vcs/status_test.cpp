/*
 * Tests the reading of git's machine-readable status in two stages. First, hand-made records go
 * straight into the parser, which allows malformed, cut-off and out-of-range input that git would
 * hardly produce on demand. Then the whole status call runs on real repositories, which also
 * covers what the parser cannot know from the records, such as a remote that no branch tracks. The
 * record builders mirror git's field layout, so a parser change that miscounts fields shows up in
 * the paths.
 */
#include "vcs/status.h"

#include "codec/codec.h"
#include "git_sandbox.h"
#include "vcs/repository.h"
#include "vcs/status_internal.h"

namespace quoll::git {
namespace {

using test::GitTest;
using namespace std::string_literals;

// NUL-terminated records, the way "-z" writes them.
static std::string records(std::initializer_list<std::string> items)
{
    std::string out;
    // The NUL must be added as a char: appended as a C string, "\0" would be empty and the records
    // would run together.
    for (const auto& item : items)
        out += item + '\0';
    return out;
}

static const std::string HASH = "0123456789012345678901234567890123456789";
// Eight space-separated fields come before the path. The path is last and takes the rest of the
// record, which is why it may contain spaces.
static std::string ordinary(const std::string& code, const std::string& path)
{
    return "1 " + code + " N... 100644 100644 100644 " + HASH + " " + HASH + " " + path;
}
// Has one field more than an ordinary entry, the similarity score. Git writes the old path as a
// separate record after this one, so a caller has to add it.
static std::string renamed(const std::string& path)
{
    return "2 R. N... 100644 100644 100644 " + HASH + " " + HASH + " R100 " + path;
}
// Four modes and three hashes here, so ten fields come before the path.
static std::string unmerged(const std::string& path)
{
    return "u UU N... 100644 100644 100644 100644 " + HASH + " " + HASH + " " + HASH + " " + path;
}

TEST(StatusParse, HeadersGiveBranchUpstreamAndDistance)
{
    struct Case {
        const char* name;
        std::string output;
        // Absent and empty differ: "# branch.head " with its space gives an empty name, while
        // without the space the header is not recognised and the branch stays absent.
        std::optional<std::string> branch;
        std::optional<std::string> upstream;
        // A token's first character picks the counter and the rest is read as a 32-bit number that
        // may carry one more plus, so "++7" gives 7 but "--1" gives 0. Unreadable or too large
        // means 0: 4294967296 is one above the limit, 4294967295 just fits. A later token replaces
        // an earlier one even when it fails, so "-2 -" ends at 0.
        uint32_t ahead;
        uint32_t behind;
    } cases[] = {
        { "empty output", "", std::nullopt, std::nullopt, 0, 0 },
        { "branch and upstream", records({ "# branch.oid abc", "# branch.head main", "# branch.upstream origin/main", "# branch.ab +3 -0" }), "main", "origin/main", 3, 0 },
        { "detached head", records({ "# branch.head (detached)" }), std::nullopt, std::nullopt, 0, 0 },
        { "nothing after the head prefix", records({ "# branch.head " }), "", std::nullopt, 0, 0 },
        { "head header without its space", records({ "# branch.head" }), std::nullopt, std::nullopt, 0, 0 },
        { "unreadable ahead", records({ "# branch.ab +x -2" }), std::nullopt, std::nullopt, 0, 2 },
        { "one extra plus accepted", records({ "# branch.ab ++7 --1" }), std::nullopt, std::nullopt, 7, 0 },
        { "out of range", records({ "# branch.ab +4294967296 -4294967295" }), std::nullopt, std::nullopt, 0, 4294967295u },
        { "later token wins", records({ "# branch.ab +1 +5 -2 -" }), std::nullopt, std::nullopt, 5, 0 },
        { "unterminated record ignored", "# branch.head main", std::nullopt, std::nullopt, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitStatus status = parse_status(c.output);
        EXPECT_EQ(status.branch, c.branch);
        EXPECT_EQ(status.upstream, c.upstream);
        // From the records alone, a remote is known only through an upstream; git::status can also
        // report one without it.
        EXPECT_EQ(status.has_remote, c.upstream.has_value());
        EXPECT_EQ(status.ahead, c.ahead);
        EXPECT_EQ(status.behind, c.behind);
        EXPECT_TRUE(status.entries.empty());
    }
}

TEST(StatusParse, OrdinaryStatusCodesMapToChanges)
{
    // The order of the checks shows where two letters compete. An A in the first column wins, so
    // "AD" is Added; then a D in either column means Deleted, as in "MD"; the rest is Modified,
    // including ".A", whose A is in the second column. Codes shorter than two letters must be
    // handled too.
    struct Case {
        const char* code;
        ChangeKind change;
    } cases[] = {
        { "A.", ChangeKind::Added }, { "AM", ChangeKind::Added }, { "AD", ChangeKind::Added },
        { "D.", ChangeKind::Deleted }, { ".D", ChangeKind::Deleted }, { "MD", ChangeKind::Deleted },
        { "M.", ChangeKind::Modified }, { ".M", ChangeKind::Modified }, { "MM", ChangeKind::Modified },
        { "T.", ChangeKind::Modified }, { ".T", ChangeKind::Modified }, { ".A", ChangeKind::Modified },
        { "A", ChangeKind::Added }, { "", ChangeKind::Modified },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        GitStatus status = parse_status(records({ ordinary(c.code, "file.txt") }));
        ASSERT_EQ(status.entries.size(), 1u);
        EXPECT_EQ(status.entries[0], (GitEntry { "file.txt", c.change }));
    }
}

TEST(StatusParse, EntriesKeepPathsWholeAndGitsOrder)
{
    // Eleven records give six entries. The header, the record with too few fields, the old path
    // "o", the ignored file and the unknown "x" add none. If "o" were not consumed with its
    // rename, it would be taken for a record of its own.
    std::string output = records({
        "# branch.head main",
        ordinary(".M", "folder/with spaces  twice.request.yaml"),
        "1 .M N... 100644 100644 100644 short", // too few fields
        renamed("new name.txt"),
        "o", // the path before the rename: one letter, still consumed
        "? untracked/deep/file.txt",
        "! ignored.txt",
        unmerged("both.txt"),
        "x",
        "? bad\xFF.txt",
        ordinary("A.", "added.txt"),
    });
    GitStatus status = parse_status(output);
    // The byte 0xFF is not valid UTF-8 and comes out as U+FFFD, so that path no longer matches the
    // name on disk.
    std::vector<GitEntry> expected {
        { "folder/with spaces  twice.request.yaml", ChangeKind::Modified },
        { "new name.txt", ChangeKind::Renamed },
        { "untracked/deep/file.txt", ChangeKind::Untracked },
        { "both.txt", ChangeKind::Conflicted },
        { "bad\xEF\xBF\xBD.txt", ChangeKind::Untracked },
        { "added.txt", ChangeKind::Added },
    };
    EXPECT_EQ(status.entries, expected);
    EXPECT_TRUE(status.has_conflicts);
}

TEST(StatusParse, ARenameAtTheEndConsumesNothingMore)
{
    // "trailing" has no NUL and is no record, so the rename has no old path to consume; its entry
    // must still be kept.
    GitStatus status = parse_status(records({ renamed("a.txt") }) + "trailing");
    EXPECT_EQ(status.entries, (std::vector<GitEntry> { { "a.txt", ChangeKind::Renamed } }));
    EXPECT_FALSE(status.has_conflicts);
}

TEST(StatusParse, JsonFormHasItsKeysInOrder)
{
    GitStatus status = parse_status(records({ "# branch.head (detached)", unmerged("a b.txt"), "? n.txt" }));
    // Compared as exact text, which fixes key order, spelling and null for an absent branch.
    EXPECT_EQ(codec::to_json_compact(status),
        R"j({"branch":null,"upstream":null,"hasRemote":false,"ahead":0,"behind":0,)j"
        R"j("entries":[{"path":"a b.txt","change":"conflicted"},{"path":"n.txt","change":"untracked"}],"hasConflicts":true})j");
}

TEST_F(GitTest, StatusOfARealRepository)
{
    auto folder = make_repository("real", {
        { "old name.txt", "renamed content that git can follow\n" },
        { "modified.txt", "one\n" },
        { "deleted.txt", "gone soon\n" },
    });
    GIT_OK(folder, { "mv", "old name.txt", "new name.txt" });
    m_scratch.write("real/modified.txt", "two\n");
    // Removed from disk but not staged, so this covers a deletion in the second column.
    std::filesystem::remove(folder / "deleted.txt");
    m_scratch.write("real/staged.txt", "staged\n");
    GIT_OK(folder, { "add", "staged.txt" });
    // By default git reports a wholly untracked folder as the single entry "new/"; the two files
    // expected below require every untracked file to be listed.
    m_scratch.write("real/new/inner/deep.txt", "x\n");
    m_scratch.write("real/new/top.txt", "y\n");

    auto state = git::status(folder);
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->branch, "main");
    EXPECT_EQ(state->upstream, std::nullopt);
    EXPECT_FALSE(state->has_remote);
    auto entries = state->entries;
    // Git lists untracked files after tracked ones, so sorting makes the comparison independent of
    // that. "new name.txt" precedes "new/..." because a space sorts before a slash.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    std::vector<GitEntry> expected {
        { "deleted.txt", ChangeKind::Deleted },
        { "modified.txt", ChangeKind::Modified },
        { "new name.txt", ChangeKind::Renamed },
        { "new/inner/deep.txt", ChangeKind::Untracked },
        { "new/top.txt", ChangeKind::Untracked },
        { "staged.txt", ChangeKind::Added },
    };
    EXPECT_EQ(entries, expected);
    EXPECT_FALSE(state->has_conflicts);
}

TEST_F(GitTest, StatusOnADetachedHeadAndWithRemotes)
{
    std::string remote = make_bare_remote("origin.git");
    auto folder = make_repository("detached", { { "a.txt", "a\n" } });
    GIT_OK(folder, { "checkout", "-q", "--detach" });
    auto detached = git::status(folder);
    ASSERT_TRUE(detached) << detached.error().message();
    EXPECT_EQ(detached->branch, std::nullopt);

    GIT_OK(folder, { "checkout", "-q", "main" });
    ASSERT_TRUE(add_remote(folder, "origin", remote));
    // The remote exists but main does not track it yet, so has_remote and upstream must disagree
    // here.
    auto without_upstream = git::status(folder);
    ASSERT_TRUE(without_upstream);
    EXPECT_TRUE(without_upstream->has_remote);
    EXPECT_EQ(without_upstream->upstream, std::nullopt);

    GIT_OK(folder, { "push", "-q", "-u", "origin", "main" });
    m_scratch.write("detached/a.txt", "ahead\n");
    // Committed but not pushed, which puts main one commit ahead of origin/main.
    GIT_OK(folder, { "commit", "-qam", "ahead" });
    auto tracking = git::status(folder);
    ASSERT_TRUE(tracking);
    EXPECT_EQ(tracking->upstream, "origin/main");
    EXPECT_TRUE(tracking->has_remote);
    EXPECT_EQ(tracking->ahead, 1u);
    EXPECT_EQ(tracking->behind, 0u);
}

TEST_F(GitTest, StatusOutsideARepositoryIsGitsError)
{
    // The folder exists, so git can enter it and fails for lack of a repository. That holds as
    // long as no folder above the scratch area is one, since git searches upwards.
    auto result = git::status(m_scratch.folder("plain"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, GitError::Code::Failed);
    EXPECT_NE(result.error().message().find("not a git repository"), std::string::npos) << result.error().message();
}

}
}
