/*
 * Runs WorkspaceGuard against a real folder tree with symbolic links, a hard link and a pipe. A
 * path is judged by where it leads, yet an accepted one comes back as it was written, with only
 * dots and extra separators tidied away. Reading is stricter than the path check, since it also
 * refuses folders, pipes and files with a second hard link. The last two tests call
 * read_inside_root directly and use its callback to change the tree between the check and the
 * open.
 */
#include "store/workspace_guard.h"

#include "scratch_folder.h"
#include "store/workspace_guard_internal.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using quoll::store::StoreError;
using quoll::test::TempFolder;
using quoll::workspace::WorkspaceGuard;

namespace {

// The refusal reads the same whether a path is relative, climbs out or goes through a link, so the
// tables need only one text for it.
constexpr const char* OUTSIDE = "path is outside the open workspace";

// A workspace "w" and a folder "out" beside it, with every kind of link
// between them that the guard must judge.
class Guard : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = m_scratch.folder("w");
        m_outside = m_scratch.folder("out");
        m_scratch.write("w/real/file.txt", "inside");
        m_scratch.folder("w/real/sub");
        m_scratch.write("out/file.txt", "outside");
        m_scratch.write("out/secret.txt", "secret");
        // The path of "w" is a textual prefix of "w2/x", so comparing strings instead of whole
        // path components would let this file in.
        m_scratch.write("w2/x", "sibling with the root's name as prefix");
        fs::create_directory_symlink(m_outside, m_root / "link_out");
        fs::create_directory_symlink(m_root / "real", m_root / "link_in");
        fs::create_directory_symlink(m_root, m_root / "link_root");
        fs::create_symlink(m_outside / "file.txt", m_root / "file_link_out");
        // Creating a symbolic link does not need its target to exist, which is what makes both
        // this link and the self-referring "loop" possible.
        fs::create_symlink(m_root / "nowhere", m_root / "dangling");
        fs::create_symlink(m_root / "loop", m_root / "loop");
        // A hard link has no target to resolve: "w/hard" is a full second name of out/secret.txt,
        // which shows in the file's link count of 2.
        fs::create_hard_link(m_outside / "secret.txt", m_root / "hard");
        m_guard.set(m_root);
    }

    TempFolder m_scratch;
    fs::path m_root;
    fs::path m_outside;
    WorkspaceGuard m_guard;
};

struct CheckCase {
    const char* name;
    std::string path;
    std::optional<std::string> accepted; // the returned path; nullopt: OutsideWorkspace
};

}

TEST(GuardWithoutRoot, EveryCheckSaysNoWorkspaceIsOpen)
{
    // No root is ever set here. The paths are ordinary absolute ones, so the error must come from
    // the absent root and not from the paths.
    WorkspaceGuard guard;
    auto inside = guard.ensure_inside("/tmp");
    auto not_root = guard.ensure_inside_not_root("/tmp/x");
    auto read = guard.read_inside("/etc/hostname");
    ASSERT_FALSE(inside);
    ASSERT_FALSE(not_root);
    ASSERT_FALSE(read);
    for (const auto* error : { &inside.error(), &not_root.error(), &read.error() })
        EXPECT_EQ(error->message(), "no workspace is open");
}

TEST_F(Guard, EnsureInsideJudgesEachKindOfPath)
{
    std::string w = m_root.string();
    // Dot-dot is taken out of the text first: "w/a/../real" becomes "w/real" although "a" does not
    // exist, and "w/a/../../out" lands on the sibling folder and is refused. For missing names the
    // nearest existing ancestor decides, so "w/new/deeper/file" passes because of the root and
    // "w/link_out/new/file" fails because of the link. The "link_in" row returns the link's own
    // spelling, not "w/real/file.txt".
    const CheckCase cases[] = {
        { "relative", "w/real/file.txt", std::nullopt },
        { "root itself", w, w },
        { "root with trailing separator", w + "/", w },
        { "existing file", w + "/real/file.txt", w + "/real/file.txt" },
        { "dot and dot-dot removed", w + "/a/../real/./file.txt", w + "/real/file.txt" },
        { "repeated separators", w + "//real///sub/", w + "/real/sub" },
        { "dot-dot climbing out", w + "/a/../../out/file.txt", std::nullopt },
        { "dot-dot above the file-system root stays there", "/../../.." + w + "/real", w + "/real" },
        { "sibling sharing the root's prefix", w + "2/x", std::nullopt },
        { "missing folders climb to the root", w + "/new/deeper/file", w + "/new/deeper/file" },
        { "missing below an existing file", w + "/real/file.txt/x", w + "/real/file.txt/x" },
        { "link to a folder outside", w + "/link_out/file.txt", std::nullopt },
        { "missing names below a link outside", w + "/link_out/new/file", std::nullopt },
        { "the link outside itself", w + "/link_out", std::nullopt },
        { "link to a file outside", w + "/file_link_out", std::nullopt },
        { "link to a folder inside", w + "/link_in/file.txt", w + "/link_in/file.txt" },
        { "dangling link", w + "/dangling", std::nullopt },
        { "missing names below a dangling link", w + "/dangling/new/file", std::nullopt },
        { "link loop", w + "/loop", std::nullopt },
        // A write replaces the name through a rename and never opens the shared file.
        { "hard link to a file outside", w + "/hard", w + "/hard" },
        { "outside altogether", m_outside.string() + "/file.txt", std::nullopt },
        { "file-system root", "/", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = m_guard.ensure_inside(c.path);
        if (c.accepted) {
            ASSERT_TRUE(checked) << checked.error().message();
            // Compared as strings because path equality ignores repeated separators and would
            // accept an untidied "w//real///sub/.." style of result.
            EXPECT_EQ(checked->string(), *c.accepted);
            continue;
        }
        ASSERT_FALSE(checked) << checked->string();
        EXPECT_EQ(checked.error().message(), OUTSIDE);
    }
}

TEST_F(Guard, TheRootItselfIsNoSubjectForDestructiveOperations)
{
    std::string w = m_root.string();
    // The first three rows reduce to the root by text alone. "link_root" has a different spelling,
    // so only resolving it reveals that it is the root as well.
    const CheckCase cases[] = {
        { "root", w, std::nullopt },
        { "root with dot", w + "/.", std::nullopt },
        { "root through dot-dot", w + "/real/..", std::nullopt },
        { "a link that resolves to the root", w + "/link_root", std::nullopt },
        { "a folder inside", w + "/real/sub", w + "/real/sub" },
        { "a new name inside", w + "/fresh", w + "/fresh" },
        { "outside stays outside", w + "2/x", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = m_guard.ensure_inside_not_root(c.path);
        if (c.accepted) {
            ASSERT_TRUE(checked) << checked.error().message();
            EXPECT_EQ(checked->string(), *c.accepted);
            continue;
        }
        ASSERT_FALSE(checked) << checked->string();
        EXPECT_EQ(checked.error().message(), OUTSIDE);
    }
}

TEST_F(Guard, ARootOpenedThroughALinkAcceptsPathsWrittenEitherWay)
{
    fs::path alias = m_scratch.path() / "alias";
    fs::create_directory_symlink(m_root, alias);
    WorkspaceGuard guard;
    // The root is given by its link name. A guard comparing text alone would then refuse the
    // spelling through "w", although both lead to the same file.
    guard.set(alias);
    for (const fs::path& path : { alias / "real" / "file.txt", m_root / "real" / "file.txt", alias / "new" }) {
        SCOPED_TRACE(path.string());
        auto checked = guard.ensure_inside(path);
        ASSERT_TRUE(checked) << checked.error().message();
        // The caller gets back the spelling it used, even for "alias/new", which does not exist
        // yet.
        EXPECT_EQ(*checked, path);
    }
    EXPECT_FALSE(guard.ensure_inside(m_outside / "file.txt"));
    auto read = guard.read_inside(alias / "real" / "file.txt");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, "inside");
}

TEST_F(Guard, SetReplacesTheRoot)
{
    // A second call drops the earlier root instead of adding to it, so "w/real", inside until now,
    // is refused.
    m_guard.set(m_outside);
    EXPECT_TRUE(m_guard.ensure_inside(m_outside / "file.txt"));
    EXPECT_FALSE(m_guard.ensure_inside(m_root / "real"));
}

TEST_F(Guard, ReadInsideReadsOnlyPlainFilesOfTheWorkspace)
{
    // Opening a pipe for reading normally waits for a writer, so a reader that failed to guard
    // against this would hang the test here instead of failing it.
    ASSERT_EQ(::mkfifo((m_root / "pipe").c_str(), 0600), 0);
    std::string w = m_root.string();
    struct ReadCase {
        const char* name;
        std::string path;
        std::optional<std::string> bytes;
        // Refusals default to the outside message, so only rows ending in a file-system error
        // spell out their text.
        std::string error = OUTSIDE;
    };
    // Two rows differ from the path check: "hard" passes ensure_inside but may not be read, and
    // "dangling" reports a missing file instead of an outside path. The error for the missing file
    // quotes the path as the caller wrote it, with "real/.." still in it.
    const ReadCase cases[] = {
        { "file", w + "/real/file.txt", "inside" },
        { "through dot-dot", w + "/real/sub/../file.txt", "inside" },
        { "through a link inside", w + "/link_in/file.txt", "inside" },
        { "relative", "w/real/file.txt", std::nullopt },
        { "folder", w + "/real", std::nullopt },
        { "root", w, std::nullopt },
        { "pipe", w + "/pipe", std::nullopt },
        { "second hard link", w + "/hard", std::nullopt },
        { "through a link outside", w + "/link_out/file.txt", std::nullopt },
        { "link to a file outside", w + "/file_link_out", std::nullopt },
        { "missing file", w + "/real/../missing.txt", std::nullopt,
            "io error at '" + w + "/real/../missing.txt': No such file or directory (os error 2)" },
        { "dangling link", w + "/dangling", std::nullopt,
            "io error at '" + w + "/dangling': No such file or directory (os error 2)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = m_guard.read_inside(c.path);
        if (c.bytes) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, *c.bytes);
            continue;
        }
        ASSERT_FALSE(read) << *read;
        EXPECT_EQ(read.error().message(), c.error);
    }
}

TEST_F(Guard, ReadInsideRefusesAFileSwappedForALinkAfterTheCheck)
{
    // Each case swaps its own folder "w/<folder>/file.txt" between check and open.
    struct SwapCase {
        const char* name;
        const char* folder;
        std::function<void(const fs::path& folder)> swap;
    };
    const SwapCase cases[] = {
        { "the file becomes a link to a file outside", "a",
            [&](const fs::path& folder) {
                // The name has to be free first, since creating a symbolic link fails where
                // something already exists.
                fs::remove(folder / "file.txt");
                fs::create_symlink(m_outside / "file.txt", folder / "file.txt");
            } },
        { "its folder becomes a link to a folder outside", "b",
            [&](const fs::path& folder) {
                // Moving the folder aside frees its name for the link. The outside folder also has
                // a "file.txt", so the swapped path still leads to a readable file and the refusal
                // cannot come from a missing one.
                fs::rename(folder, folder.string() + ".moved");
                fs::create_directory_symlink(m_outside, folder);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is a plain one inside the root when the check runs, so the check alone has no
        // ground to refuse it. Each row needs its own folder because the swap leaves it altered.
        fs::path file = m_scratch.write(fs::path("w") / c.folder / "file.txt", "inside");
        auto read = quoll::workspace::read_inside_root(m_root, file, [&] { c.swap(file.parent_path()); });
        // A recorded failure with continue, unlike an assertion, still lets the other swap run.
        if (read) {
            ADD_FAILURE() << "read through the swapped link: " << *read;
            continue;
        }
        EXPECT_EQ(read.error().message(), OUTSIDE);
    }
}

TEST_F(Guard, ReadInsideFollowsAFileReplacedByAnotherFileInside)
{
    // The counterpart to the swaps above: a change after the check is no reason to refuse as long
    // as the file opened is still inside.
    auto read = quoll::workspace::read_inside_root(m_root, m_root / "real" / "file.txt", [&] {
        m_scratch.write("w/real/replacement", "replaced");
        // The rename puts a different file under the checked name in one step, so the read must
        // return "replaced" and not the earlier "inside".
        fs::rename(m_root / "real" / "replacement", m_root / "real" / "file.txt");
    });
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, "replaced");
}
