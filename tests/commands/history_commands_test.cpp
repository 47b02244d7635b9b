/*
 * Drives the history and example commands through the command fixture and checks both their
 * answers and the files they leave behind. The sample entry carries two known secrets in several
 * places, so searching the stored text for them shows whether masking came before writing. The
 * fixture class creates a workspace ahead of the test body because the history commands refuse to
 * work without an open one; the guard test stands apart so that it can see this refusal first.
 * Within a test, later steps build on the entries that earlier steps stored, so their order
 * matters.
 */
#include "command_fixture.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quoll::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Both values occur nowhere else in the entry's text, so finding either one in a file can only
// mean that it came through unmasked.
constexpr const char* TOKEN = "tok-6f1c9e";
constexpr const char* SECRET = "sekret-42aa";

// An exchange that carried a bearer token, a secret variable's value in its
// URL and an Authorization header.
static json secret_laden_entry(uint64_t ts)
{
    // The secret is written out in the URL instead of being named as a variable, so masking has to
    // find the value itself.
    std::string url = std::string("https://api.test/items?key=") + SECRET;
    // Naming "apiKey" in secretVars is what marks the value under vars as secret; the two are
    // linked by that name.
    json spec = {
        { "method", "GET" },
        { "url", url },
        { "headers", json::array({ { { "key", "Authorization" }, { "value", std::string("Bearer ") + TOKEN } } }) },
        { "vars", { { "apiKey", SECRET } } },
        { "secretVars", json::array({ "apiKey" }) },
        { "auth", { { "type", "bearer" }, { "token", TOKEN } } },
    };
    // The URL goes in twice, beside the spec and inside it, and both copies need masking. The
    // history test checks the outer copy, the example test the inner one.
    return { { "ts", ts }, { "name", "Items" }, { "method", "GET" }, { "url", url }, { "status", 200 },
        { "timingMs", 12 }, { "spec", spec } };
}

// The folder is declared before the app and so is destroyed after it: the workspace files outlast
// the commands working on them.
class HistoryCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp also keeps the test body from running, so a missing keyring
        // gives this one message instead of a string of later failures.
        ASSERT_TRUE(test::secret_store_ready()) << "no private gnome-keyring could be started";
        app.value("create_workspace", { { "root", root() }, { "name", "H" }, { "seedSample", false } });
    }
    std::string root() const { return (folder.path() / "ws").string(); }
    std::string history_text() const
    {
        // The raw text is returned, not parsed entries, so a secret left in any field, even an
        // unexpected one, can be found.
        return test::read_file_text(fs::path(root()) / ".quoll/history.jsonl");
    }

    test::TempFolder folder { "quoll-commands-history" };
    test::CommandFixture app;
};

TEST(HistoryCommandsGuard, NothingIsWrittenOutsideTheOpenWorkspace)
{
    ASSERT_TRUE(test::secret_store_ready());
    test::CommandFixture app;
    test::TempFolder folder("quoll-commands-history");
    std::string root = (folder.path() / "ws").string();
    // This has to run before create_workspace, which opens the workspace as well as making it;
    // afterwards this refusal could no longer be seen.
    EXPECT_EQ(app.error("append_history", { { "workspaceRoot", root }, { "entry", secret_laden_entry(1) } }),
        "no workspace is open");
    app.value("create_workspace", { { "root", root }, { "name", "H" }, { "seedSample", false } });
    std::string other = folder.folder("other").string();
    EXPECT_EQ(app.error("append_history", { { "workspaceRoot", other }, { "entry", secret_laden_entry(1) } }),
        "path is outside the open workspace");
    // The path must be refused before any folder is made, or a rejected append would still leave
    // an empty .quoll behind.
    EXPECT_FALSE(fs::exists(fs::path(other) / ".quoll"));
    // The limit has no default: leaving it out is an argument error, unlike a limit of 0, which is
    // accepted.
    EXPECT_EQ(app.error("load_history", { { "workspaceRoot", root } }),
        "invalid args `limit` for command `load_history`: command load_history missing required key limit");
}

TEST_F(HistoryCommandsTest, AnAppendedEntryIsStoredRedacted)
{
    // With the folder gone, the append has to create .quoll again itself.
    fs::remove_all(fs::path(root()) / ".quoll");
    EXPECT_EQ(app.value("append_history", { { "workspaceRoot", root() }, { "entry", secret_laden_entry(100) } }), json());
    std::string stored = history_text();
    // One entry takes exactly one line, closed by a newline, so later entries can be appended
    // without touching earlier ones.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 1);
    EXPECT_EQ(stored.find(TOKEN), std::string::npos);
    EXPECT_EQ(stored.find(SECRET), std::string::npos);

    auto entries = app.value("load_history", { { "workspaceRoot", root() }, { "limit", 100 } });
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = entries[0];
    EXPECT_EQ(entry["url"], "https://api.test/items?key=***");
    EXPECT_EQ(entry["spec"]["auth"]["token"], "***");
    EXPECT_EQ(entry["spec"]["headers"][0]["value"], "***");
    // Variables are dropped altogether, not masked like the token. The default in the next check
    // lets secretVars be either empty or absent.
    EXPECT_TRUE(entry["spec"]["vars"].empty());
    EXPECT_TRUE(entry["spec"].value("secretVars", json::array()).empty());
}

TEST_F(HistoryCommandsTest, LoadDeleteAndClear)
{
    // Timestamp 2 comes twice and last, so append order differs from time order and the later
    // delete meets a duplicate.
    for (uint64_t ts : { 1, 2, 3, 2 })
        app.value("append_history", { { "workspaceRoot", root() }, { "entry", secret_laden_entry(ts) } });
    // Entries come back last appended first, whatever their timestamps: from 1, 2, 3, 2 a limit of
    // 3 gives 2, 3, 2 and leaves out the oldest.
    auto newest = app.value("load_history", { { "workspaceRoot", root() }, { "limit", 3 } });
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest[0]["ts"], 2);
    EXPECT_EQ(newest[1]["ts"], 3);
    EXPECT_EQ(newest[2]["ts"], 2);
    EXPECT_EQ(app.value("load_history", { { "workspaceRoot", root() }, { "limit", 0 } }), json::array());

    // The url is compared with the stored, masked one, as load_history shows it.
    app.value("delete_history_entry", { { "workspaceRoot", root() }, { "ts", 2 }, { "url", newest[0]["url"] } });
    auto left = app.value("load_history", { { "workspaceRoot", root() }, { "limit", 10 } });
    // One delete removes both entries that match timestamp and url, so 3 and 1 remain out of four.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["ts"], 3);
    EXPECT_EQ(left[1]["ts"], 1);

    EXPECT_EQ(app.value("clear_history", { { "workspaceRoot", root() } }), json());
    EXPECT_EQ(app.value("load_history", { { "workspaceRoot", root() }, { "limit", 10 } }), json::array());
    // Clearing a history that is already empty succeeds too.
    EXPECT_EQ(app.value("clear_history", { { "workspaceRoot", root() } }), json());
}

TEST_F(HistoryCommandsTest, ExamplesAreSavedRedactedRenamedAndDeleted)
{
    std::string request = app.value("create_request", { { "dir", root() }, { "name", "Items" } });
    auto entry = secret_laden_entry(5);
    json example = { { "id", "ex-1" }, { "name", "First" }, { "ts", 5 }, { "status", 200 }, { "spec", entry["spec"] } };
    EXPECT_EQ(app.value("save_example", { { "path", request }, { "example", example } }), json());
    example["name"] = "Second";
    // Saving appends and does not replace by id: the second save reuses "ex-1" and two examples
    // result. The next steps depend on this duplicate.
    app.value("save_example", { { "path", request }, { "example", example } });

    auto examples = app.value("load_examples", { { "path", request } });
    ASSERT_EQ(examples.size(), 2u);
    EXPECT_EQ(examples.dump().find(TOKEN), std::string::npos);
    EXPECT_EQ(examples[0]["spec"]["url"], "https://api.test/items?key=***");

    // Only the first example holding the id is renamed.
    app.value("rename_example", { { "path", request }, { "id", "ex-1" }, { "newName", "Renamed" } });
    auto metas = app.value("load_example_metas", { { "path", request } });
    EXPECT_EQ(metas, json::parse(R"([{"id":"ex-1","name":"Renamed","status":200},{"id":"ex-1","name":"Second","status":200}])"));

    // Unlike renaming, deleting takes out all examples with the id. Both go here, and the examples
    // file is removed with the last of them.
    app.value("delete_example", { { "path", request }, { "id", "ex-1" } });
    EXPECT_FALSE(fs::exists(fs::path(root()) / "items.examples.yaml"));
    // A missing examples file reads as an empty list, not as an error.
    EXPECT_EQ(app.value("load_examples", { { "path", request } }), json::array());
}

}
}
