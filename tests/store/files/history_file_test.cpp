/*
 * Checks the request history, kept as one JSON entry per line in .quoll/history.jsonl under the
 * workspace root. Tests append entries or plant raw bytes, then check what load_history returns
 * and what is left on disk after delete_history_entry and clear_history. Damaged lines are skipped
 * when loading but kept when deleting, while a file that is not valid text stops both. The
 * remaining tests cover redaction, threads that append and delete together, and links, pipes and
 * devices in the place of the history file.
 */
#include "store/files/history_file.h"

#include "codec/codec.h"
#include "store/scratch_folder.h"

#include <gtest/gtest.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using quoll::model::HistoryEntry;
using quoll::store::append_history;
using quoll::store::clear_history;
using quoll::store::delete_history_entry;
using quoll::store::load_history;
using quoll::test::read_file_text;
using quoll::test::TempFolder;

namespace {

HistoryEntry entry(uint64_t ts, std::string url)
{
    HistoryEntry made;
    made.ts = ts;
    made.name = "Request " + std::to_string(ts);
    made.method = "GET";
    // The url is copied here and moved only into the spec below; moving it first would leave this
    // field without its value.
    made.url = url;
    made.status = 200;
    made.spec.method = "GET";
    made.spec.url = std::move(url);
    return made;
}

// The exact text the store writes for such an entry, without the line feed. It can serve as
// expected output because these entries hold nothing that redaction would change.
std::string line(uint64_t ts, std::string url)
{
    return quoll::codec::to_json_compact(entry(ts, std::move(url)));
}

// "ts url" of each entry, in the order given.
std::vector<std::string> listed(const std::vector<HistoryEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(std::to_string(e.ts) + " " + e.url);
    return out;
}

std::vector<std::string> loaded(const fs::path& root, size_t limit = 100)
{
    auto entries = load_history(root, limit);
    // A failure is recorded and then turned into an empty list, so a test that expects no entries
    // still fails when loading does.
    EXPECT_TRUE(entries) << entries.error().message();
    return entries ? listed(*entries) : std::vector<std::string> {};
}

const quoll::model::SpecSubstitution NO_HISTORY_SUBSTITUTION;

}

TEST(HistoryFile, AWorkspaceWithoutHistoryLoadsDeletesAndClearsWithoutCreatingAnything)
{
    TempFolder root;
    EXPECT_EQ(loaded(root.path()), std::vector<std::string> {});
    EXPECT_TRUE(delete_history_entry(root.path(), 1, "https://a.test/"));
    EXPECT_TRUE(clear_history(root.path()));
    // Loading, deleting and clearing must not leave even an empty private folder; the append below
    // is what creates it.
    EXPECT_FALSE(fs::exists(root.path() / ".quoll"));

    ASSERT_TRUE(append_history(root.path(), entry(1, "https://a.test/"), NO_HISTORY_SUBSTITUTION));
    EXPECT_EQ(read_file_text(root.path() / ".quoll" / "history.jsonl"), line(1, "https://a.test/") + "\n");
}

TEST(HistoryFile, LoadsNewestFirstUpToTheLimitSkippingWhatIsNotAnEntry)
{
    TempFolder root;
    // CRLF endings, a blank and a whitespace-only line, a line that is not an
    // entry, an entry with white space around it, two values on one line, and
    // a last line without a line feed.
    root.write(".quoll/history.jsonl", line(1, "https://a.test/") + "\r\n\r\n   \t\n{\"ts\": oops}\n  " + line(2, "https://b.test/")
            + " \t\r\n" + line(9, "https://x.test/") + line(9, "https://x.test/") + "\n" + line(3, "https://c.test/"));
    // The file lists 1, 2 and 3 from oldest to newest, so results come from its end backwards. The
    // line with two values is dropped whole, which is why ts 9 appears nowhere. The limit counts
    // entries, not lines: with 3, the reader passes over the bad lines and still reaches entry 1.
    const struct {
        const char* name;
        size_t limit;
        std::vector<std::string> expected;
    } cases[] = {
        { "zero gives none", 0, {} },
        { "the newest", 1, { "3 https://c.test/" } },
        { "skipped lines do not count", 3, { "3 https://c.test/", "2 https://b.test/", "1 https://a.test/" } },
        { "more than there are", 10, { "3 https://c.test/", "2 https://b.test/", "1 https://a.test/" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loaded(root.path(), c.limit), c.expected);
    }
}

TEST(HistoryFile, DeleteRemovesEveryMatchKeepsUnparsableLinesAndWritesPlainLineFeeds)
{
    TempFolder root;
    // Two lines match both ts and url. The others miss by one thing each: the letter case of the
    // host, or the ts.
    fs::path file = root.write(".quoll/history.jsonl", line(1, "https://a.test/") + "\r\n\r\nnot json\r\n" + line(1, "https://a.test/")
            + "\r\n" + line(1, "https://A.test/") + "\r\n" + line(2, "https://a.test/"));
    ASSERT_TRUE(delete_history_entry(root.path(), 1, "https://a.test/"));
    // Both the ts and the exact url must match. The rewrite drops the blank line, turns CRLF into
    // plain line feeds and ends the last line, which had no line feed before.
    EXPECT_EQ(read_file_text(file), "not json\n" + line(1, "https://A.test/") + "\n" + line(2, "https://a.test/") + "\n");

    ASSERT_TRUE(delete_history_entry(root.path(), 1, "https://A.test/"));
    ASSERT_TRUE(delete_history_entry(root.path(), 2, "https://a.test/"));
    // No entry is left, yet the file stays, because the unparsable line is still content worth
    // keeping.
    EXPECT_EQ(read_file_text(file), "not json\n");
}

TEST(HistoryFile, DeletingTheLastEntryRemovesTheFileAndClearKeepsTheFolder)
{
    TempFolder root;
    ASSERT_TRUE(append_history(root.path(), entry(5, "https://a.test/"), NO_HISTORY_SUBSTITUTION));
    ASSERT_TRUE(delete_history_entry(root.path(), 5, "https://a.test/"));
    // With no line left at all, the file is removed instead of being written empty.
    EXPECT_FALSE(fs::exists(root.path() / ".quoll" / "history.jsonl"));
    EXPECT_EQ(loaded(root.path()), std::vector<std::string> {});

    ASSERT_TRUE(append_history(root.path(), entry(6, "https://a.test/"), NO_HISTORY_SUBSTITUTION));
    ASSERT_TRUE(clear_history(root.path()));
    EXPECT_FALSE(fs::exists(root.path() / ".quoll" / "history.jsonl"));
    EXPECT_TRUE(fs::is_directory(root.path() / ".quoll"));
}

TEST(HistoryFile, AFileThatCannotBeReadIsReportedAndNeverRewritten)
{
    TempFolder root;
    // The bytes 0xff and 0xfe cannot occur in UTF-8. They fail the whole file, unlike a line that
    // is readable text but not an entry.
    std::string bytes = line(1, "https://a.test/") + "\n\xff\xfe broken\n";
    fs::path file = root.write(".quoll/history.jsonl", bytes);
    auto load = load_history(root.path(), 10);
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().code, quoll::store::StoreError::Code::Io);
    EXPECT_EQ(load.error().path, file.string());
    // The first line would match this delete, so the unchanged bytes below show that it stopped
    // before writing.
    auto deleted = delete_history_entry(root.path(), 1, "https://a.test/");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().code, quoll::store::StoreError::Code::Io);
    EXPECT_EQ(read_file_text(file), bytes);
}

TEST(HistoryFile, StoresTheRedactedCopyAndLeavesTheCallersEntry)
{
    TempFolder root;
    HistoryEntry sent = entry(1, "https://a.test/");
    sent.spec.headers = { { "Authorization", "Bearer top-secret-token", true } };
    sent.spec.vars = { { "password", "pa55word-value" } };
    // Marks the variable above as secret by name. Its value also stands in the script below, so
    // the value has to be masked there too and not just in the variable.
    sent.spec.secret_vars = { "password" };
    sent.spec.pre_script = "login('pa55word-value')";
    ASSERT_TRUE(append_history(root.path(), sent, NO_HISTORY_SUBSTITUTION));

    std::string text = read_file_text(root.path() / ".quoll" / "history.jsonl");
    EXPECT_EQ(text.find("top-secret-token"), std::string::npos) << text;
    EXPECT_EQ(text.find("pa55word-value"), std::string::npos) << text;
    // The mask must be present, so the check would not pass on an entry written with its secrets
    // simply missing.
    EXPECT_NE(text.find("***"), std::string::npos) << text;
    EXPECT_EQ(sent.spec.headers[0].value, "Bearer top-secret-token");
}

TEST(HistoryFile, ConcurrentAppendsAndDeletesLoseNoEntry)
{
    TempFolder root;
    constexpr int WRITERS = 4;
    constexpr int ENTRIES_EACH = 100;
    // Entries the deleter removes while the writers append; it goes on past
    // them, since a delete that matches nothing still rewrites the file.
    constexpr int DOOMED = 40;
    constexpr int DELETES = 50;
    // The doomed time stamps start at 1,000,000, far above the writers' highest, 3 * 1000 + 99 =
    // 3099, so a delete cannot hit an entry that must be kept.
    for (int i = 0; i < DOOMED; ++i)
        ASSERT_TRUE(append_history(root.path(), entry(1'000'000 + i, "https://doomed.test/"), NO_HISTORY_SUBSTITUTION));

    std::vector<std::thread> threads;
    for (int writer = 0; writer < WRITERS; ++writer) {
        // Each thread needs its own copy of the writer number, since the loop goes on changing the
        // variable.
        threads.emplace_back([&, writer] {
            for (int i = 0; i < ENTRIES_EACH; ++i)
                EXPECT_TRUE(append_history(root.path(), entry(writer * 1000 + i, "https://kept.test/"), NO_HISTORY_SUBSTITUTION));
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < DELETES; ++i) {
            EXPECT_TRUE(delete_history_entry(root.path(), 1'000'000 + i, "https://doomed.test/"));
            // Yielding after each delete gives the writers a chance to append between two
            // rewrites.
            std::this_thread::yield();
        }
    });
    for (auto& thread : threads)
        thread.join();

    auto entries = load_history(root.path(), 100'000);
    ASSERT_TRUE(entries) << entries.error().message();
    std::set<uint64_t> seen;
    for (const auto& e : *entries) {
        EXPECT_EQ(e.url, "https://kept.test/");
        seen.insert(e.ts);
    }
    // The total catches lost entries, and the set of time stamps below catches a loss made up for
    // by a duplicate. Both must be 400.
    EXPECT_EQ(entries->size(), size_t { WRITERS * ENTRIES_EACH });
    EXPECT_EQ(seen.size(), size_t { WRITERS * ENTRIES_EACH });
}

// A workspace from someone else's repository may plant links under the
// private folder's names: nothing written for the history may land outside
// the workspace, and nothing outside may be removed or read in its name.
TEST(HistoryFile, LinksLeadingOutOfTheWorkspaceAreRefusedAndNeverWrittenThrough)
{
    struct Case {
        const char* name;
        // Lays the links of one case. It runs after the outside history file has been written, so
        // links to that file have a real target.
        std::function<void(const fs::path& root, const fs::path& outside)> plant;
    };
    const Case cases[] = {
        { "private folder linked outside",
            [](const fs::path& root, const fs::path& outside) { fs::create_directory_symlink(outside, root / ".quoll"); } },
        { "history file linked to a file outside",
            [](const fs::path& root, const fs::path& outside) {
                fs::create_directory(root / ".quoll");
                fs::create_symlink(outside / "history.jsonl", root / ".quoll" / "history.jsonl");
            } },
        { "history file linked through a link inside that leads out",
            [](const fs::path& root, const fs::path& outside) {
                // The history link names a path under the root, and only the link "door" on the
                // way leads out. Looking at the target's spelling alone would let this through.
                fs::create_directory_symlink(outside, root / "door");
                fs::create_directory(root / ".quoll");
                fs::create_symlink(root / "door" / "history.jsonl", root / ".quoll" / "history.jsonl");
            } },
        { "dangling history link",
            [](const fs::path& root, const fs::path& outside) {
                // The target does not exist, so an open that creates files would make it outside
                // the workspace; the last check of the loop looks for that.
                fs::create_directory(root / ".quoll");
                fs::create_symlink(outside / "absent.jsonl", root / ".quoll" / "history.jsonl");
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        TempFolder outside;
        std::string victim = line(1, "http://outside/") + "\n";
        outside.write("history.jsonl", victim);
        c.plant(root.path(), outside.path());

        auto appended = append_history(root.path(), entry(2, "http://a/"), NO_HISTORY_SUBSTITUTION);
        ASSERT_FALSE(appended);
        EXPECT_NE(appended.error().message().find("leads outside the workspace"), std::string::npos)
            << appended.error().message();
        EXPECT_FALSE(load_history(root.path(), 10));
        // This names the entry that really is in the outside file, so following the link would
        // change that file and be noticed below.
        EXPECT_FALSE(delete_history_entry(root.path(), 1, "http://outside/"));
        (void)clear_history(root.path());

        // Whether clearing succeeds is left open above, since the cases differ in what there is to
        // remove. What counts is that the outside file keeps its bytes.
        EXPECT_EQ(quoll::test::read_file_text(outside.path() / "history.jsonl"), victim);
        EXPECT_FALSE(fs::exists(outside.path() / "absent.jsonl"));
    }
}

TEST(HistoryFile, LinksThatStayInsideTheWorkspaceAreFollowed)
{
    TempFolder root;
    root.folder("kept/private");
    // The private folder itself is a link here, but its target is under the same root, so being a
    // link is not in itself a reason to refuse.
    fs::create_directory_symlink(root.path() / "kept" / "private", root.path() / ".quoll");
    ASSERT_TRUE(append_history(root.path(), entry(1, "http://a/"), NO_HISTORY_SUBSTITUTION));
    EXPECT_EQ(loaded(root.path()), std::vector<std::string> { "1 http://a/" });
    // The line landed in the real folder, so the append went through the link and did not replace
    // it.
    EXPECT_EQ(quoll::test::read_file_text(root.path() / "kept" / "private" / "history.jsonl"), line(1, "http://a/") + "\n");
}

TEST(HistoryFile, APipeOrADeviceAtTheHistoryNameFailsWithoutHanging)
{
    TempFolder root;
    root.folder(".quoll");
    fs::path file = root.path() / ".quoll" / "history.jsonl";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Nobody holds the other end: a blocking open would wait for ever.
    EXPECT_FALSE(append_history(root.path(), entry(1, "http://a/"), NO_HISTORY_SUBSTITUTION));
    EXPECT_FALSE(load_history(root.path(), 10));
    // The pipe has to go first, because a link cannot be created under a name that is taken.
    fs::remove(file);
    // Reading /dev/zero never reaches an end, so a reader that waits for the end of the file would
    // not return.
    fs::create_symlink("/dev/zero", file);
    EXPECT_FALSE(load_history(root.path(), 10));
    EXPECT_FALSE(append_history(root.path(), entry(1, "http://a/"), NO_HISTORY_SUBSTITUTION));
}
