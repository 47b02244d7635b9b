/*
 * Checks the approval ledger at three levels: the key that stands for a workspace, the in-memory
 * list of approvals under each key, and the JSON file that `load`, `save` and `update_ledger`
 * share. Tests that touch the file build a `DataFolder` first, because the ledger's path comes
 * from environment variables which that object redirects. Changes go through `update_ledger`,
 * whose callback edits the loaded ledger and returns whether to save it. Damaged files and
 * unusable folders come last, with the exact outcome expected for each.
 */
#include "agent/agent_trust.h"

#include "data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using quoll::agent_trust::Approval;
using quoll::agent_trust::Ledger;
using quoll::agent_trust::root_key;
using quoll::test::DataFolder;
using quoll::test::read_file_text;
using quoll::test::TempFolder;

// The expected byte literals are split before `dir` because a hex escape takes as many hex digits
// as follow, so an unsplit `\xffdir` would swallow the `d`. The invalid byte 0xFF becomes the
// three UTF-8 bytes of the replacement character.
TEST(RootKey, IsTheCanonicalPathOrThePathAsGiven)
{
    TempFolder scratch("quoll-root-key");
    fs::path workspace = scratch.folder("ws");
    fs::create_directory_symlink(workspace, scratch.path() / "link");

    // Comparing with the plain path works only while the scratch folder's own path contains no
    // symlink, since the key is resolved as a whole.
    const std::string canonical = workspace.string();
    EXPECT_EQ(root_key(workspace), canonical);
    EXPECT_EQ(root_key(workspace / "."), canonical);
    EXPECT_EQ(root_key(scratch.path() / "link"), canonical);
    EXPECT_EQ(root_key(scratch.path() / "ws" / ".." / "ws"), canonical);
    // A folder that is gone keeps the text the caller gave.
    EXPECT_EQ(root_key(scratch.path() / "gone" / ".."), (scratch.path() / "gone" / "..").string());
    // Paths are bytes; keys are text.
    EXPECT_EQ(root_key("/no/such/\xff" "dir"), "/no/such/\xEF\xBF\xBD" "dir");
}

// Works in memory only, so no `DataFolder` is needed; the real folders matter because keys resolve
// symlinks on disk.
TEST(Ledger, ApprovesRevokesAndListsPerWorkspace)
{
    TempFolder scratch("quoll-ledger");
    fs::path one = scratch.folder("one");
    fs::path two = scratch.folder("two");
    fs::create_directory_symlink(one, scratch.path() / "one-link");

    Ledger ledger;
    ledger.approve(one, { "h1", "a.request.yaml", "A", 1 });
    ledger.approve(one, { "h2", "b.request.yaml", "B", 2 });
    ledger.approve(two, { "h1", "x.request.yaml", "X", 3 });
    EXPECT_TRUE(ledger.is_approved(scratch.path() / "one-link", "h2"));
    EXPECT_FALSE(ledger.is_approved(one, "h3"));
    // Approval does not spread between folders: the parent of an approved workspace has a key of
    // its own and no entries.
    EXPECT_FALSE(ledger.is_approved(scratch.path(), "h1"));

    // Re-approving moves the shape to the end with its new details.
    ledger.approve(one / ".", { "h1", "a2.request.yaml", "A2", 4 });
    // The list was h1, h2; approving h1 again drops the old entry and appends the new one, giving
    // h2, h1 with no duplicate.
    EXPECT_EQ(ledger.list(one), (std::vector<Approval> { { "h2", "b.request.yaml", "B", 2 }, { "h1", "a2.request.yaml", "A2", 4 } }));
    EXPECT_TRUE(ledger.list(scratch.path()).empty());

    EXPECT_FALSE(ledger.revoke(one, "h3"));
    EXPECT_EQ(ledger.list(one).size(), 2u);
    EXPECT_TRUE(ledger.revoke(one, "h2"));
    EXPECT_TRUE(ledger.revoke(one, "h1"));
    // Looks into the map itself, because `list` returns an empty result for a missing key and
    // could not show the difference.
    EXPECT_EQ(ledger.approvals.count(root_key(one)), 0u) << "no empty list is left behind";
    EXPECT_FALSE(ledger.revoke(one, "h1"));
    EXPECT_TRUE(ledger.is_approved(two, "h1"));
}

// Pins the exact file text: two-space indentation, no final newline and `Ä` written as UTF-8
// rather than escaped.
TEST(Ledger, FileHoldsApprovalsByWorkspaceKey)
{
    DataFolder data;
    EXPECT_EQ(Ledger::load(), Ledger {});
    // `/z` is approved before `/a` but comes out after it: workspaces are sorted by key, while
    // approvals inside one keep the order they were made in. The large time does not fit in 32
    // bits.
    ASSERT_TRUE(quoll::agent_trust::update_ledger([](Ledger& ledger) {
        ledger.approve("/z", { "h9", "z.request.yaml", "Z", 9 });
        ledger.approve("/a", { "h1", "dir/a.request.yaml", "Ä", 1700000000000 });
        ledger.approve("/a", { "h2", "", "", 0 });
        return true;
    }).has_value());
    EXPECT_EQ(read_file_text(data.file("agent-approvals.json")), R"({
  "approvals": {
    "/a": [
      {
        "hash": "h1",
        "path": "dir/a.request.yaml",
        "name": "Ä",
        "approvedAtMs": 1700000000000
      },
      {
        "hash": "h2",
        "path": "",
        "name": "",
        "approvedAtMs": 0
      }
    ],
    "/z": [
      {
        "hash": "h9",
        "path": "z.request.yaml",
        "name": "Z",
        "approvedAtMs": 9
      }
    ]
  }
})");
    EXPECT_TRUE(Ledger::load().is_approved("/a", "h2"));

    // Revoking the last approval of a workspace removes its key from the file.
    ASSERT_TRUE(quoll::agent_trust::update_ledger([](Ledger& ledger) { return ledger.revoke("/z", "h9"); }).has_value());
    auto written = nlohmann::json::parse(read_file_text(data.file("agent-approvals.json")));
    EXPECT_FALSE(written["approvals"].contains("/z"));
    EXPECT_TRUE(written["approvals"].contains("/a"));
}

// One bad entry voids the whole ledger, so a damaged file can never leave some approvals in force.
TEST(Ledger, AnInvalidFileReadsAsNoApprovalsAndIsKeptAside)
{
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {
        { "approval without its time", R"({"approvals":{"/a":[{"hash":"h","path":"p","name":"n"}]}})" },
        { "key twice", R"({"approvals":{},"approvals":{}})" },
        { "not JSON", "approvals" },
    };
    // Each case gets a new `DataFolder`, so the count of files kept aside starts from zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder data;
        data.write("agent-approvals.json", c.file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Ledger::load(), Ledger {});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an unreadable ledger is silent";

        ASSERT_TRUE(quoll::agent_trust::update_ledger([](Ledger& ledger) {
            ledger.approve("/a", { "new", "p", "n", 1 });
            return true;
        }).has_value());
        EXPECT_EQ(Ledger::load().list("/a").size(), 1u);
        int kept = 0;
        // The name after the prefix varies, so the folder is searched; the one match must hold the
        // damaged text unchanged.
        for (const auto& entry : fs::directory_iterator(data.app())) {
            if (entry.path().filename().string().starts_with("agent-approvals.json.corrupt-")) {
                ++kept;
                EXPECT_EQ(read_file_text(entry.path()), c.file);
            }
        }
        EXPECT_EQ(kept, 1);
    }
    // Missing keys inside the top level are fine.
    DataFolder data;
    data.write("agent-approvals.json", R"({"other":true})");
    EXPECT_EQ(Ledger::load(), Ledger {});
}

// Covers two failures: no base folder to build a path from, and a base folder in which the
// application's folder can't be made.
TEST(Ledger, ReportsWhyItCouldNotSave)
{
    DataFolder data;
    data.remove_base();
    EXPECT_FALSE(quoll::agent_trust::ledger_path().has_value());
    auto saved = Ledger {}.save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "can't locate the app data directory");

    // Sets XDG_DATA_HOME again after `remove_base` cleared it, so this half has a path and fails
    // later, while writing.
    DataFolder other;
    // Puts a regular file exactly where the application's folder belongs.
    other.scratch().write("data/" + other.app().filename().string(), "not a folder");
    auto blocked = Ledger {}.save();
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().message().starts_with("can't save approvals: ")) << blocked.error().message();
}
