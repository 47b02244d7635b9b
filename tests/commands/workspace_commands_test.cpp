/*
 * Runs the workspace commands by name with JSON arguments and checks both the replies and what is
 * left on disk. The fixture pairs a command host with a temporary folder, and create_workspace()
 * makes and opens the workspace that later calls are confined to. That open workspace is shared
 * state, so a guarded command called without it is refused. Chained tests feed the path one
 * command returns into the next, which makes the order of calls matter. Secrets, the
 * active-workspace pointer and the file manager are also checked through their own interfaces.
 */
#include "command_fixture.h"

#include "store/pointer.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quoll::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class WorkspaceCommandsTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so no command runs without a
    // working secret store.
    void SetUp() override { ASSERT_TRUE(test::secret_store_ready()) << "no private gnome-keyring could be started"; }

    // A seeded workspace at "<tmp>/ws", opened; returns its root.
    std::string create_workspace()
    {
        auto workspace = app.value("create_workspace", { { "root", root() }, { "name", "Demo" } });
        EXPECT_EQ(workspace["root"], root());
        return root();
    }
    std::string root() const { return (folder.path() / "ws").string(); }
    // Joins by plain text and resolves nothing: at("../outside/x") keeps its dot-dot, which the
    // guard tests need in order to pass an unresolved path.
    std::string at(const std::string& relative) const { return root() + "/" + relative; }

    test::CommandFixture app;
    test::TempFolder folder { "quoll-commands-ws" };
};

TEST_F(WorkspaceCommandsTest, GuardedCommandsRefuseUntilAWorkspaceIsOpen)
{
    // No workspace is opened here, though the rows carry well-formed arguments. One shared message
    // for every row shows that the missing workspace is what gets reported, whatever the path or
    // name says.
    const std::pair<const char*, json> guarded[] = {
        { "rename_workspace", { { "root", "/w" }, { "newName", "n" } } },
        { "save_globals", { { "root", "/w" }, { "globals", json::array() } } },
        { "scan_missing_secrets", { { "root", "/w" } } },
        { "create_environment", { { "root", "/w" }, { "name", "n" } } },
        { "create_folder", { { "parent", "/w" }, { "name", "n" } } },
        { "create_request", { { "dir", "/w" }, { "name", "n" } } },
        { "load_request", { { "path", "/w/a.request.yaml" } } },
        { "clone_request", { { "path", "/w/a.request.yaml" } } },
        { "move_item", { { "srcPath", "/w/a" }, { "targetPath", "/w/b" }, { "into", true } } },
        { "delete_item", { { "path", "/w/a" } } },
        { "reveal_in_file_manager", { { "path", "/w" } } },
        { "open_in_file_manager", { { "path", "/w" } } },
        { "set_active_workspace", { { "root", "/w" } } },
    };
    for (const auto& [command, arguments] : guarded) {
        SCOPED_TRACE(command);
        EXPECT_EQ(app.error(command, arguments), "no workspace is open");
    }
    EXPECT_TRUE(app.opener().requests().empty());

    // Without a root the pointer is cleared, which needs no workspace.
    pointer::write("/somewhere", std::nullopt);
    // Proves the file was there first; otherwise the final check would also pass if write had
    // produced nothing.
    ASSERT_TRUE(fs::exists(*pointer::pointer_path()));
    EXPECT_EQ(app.value("set_active_workspace", json::object()), json());
    EXPECT_FALSE(fs::exists(*pointer::pointer_path()));
}

TEST_F(WorkspaceCommandsTest, CreateSeedsASampleUnlessAskedNotTo)
{
    auto seeded = app.value("create_workspace", { { "root", root() }, { "name", "Demo" } });
    EXPECT_EQ(seeded["name"], "Demo");
    // Null differs from an empty list: creating reports null here, while opening such a workspace
    // in the next test reports [] when nothing is missing.
    EXPECT_TRUE(seeded["missingSecrets"].is_null());
    EXPECT_TRUE(fs::exists(at("get-ip.request.yaml")));
    EXPECT_TRUE(fs::exists(at(".env/Local.env.yaml")));
    auto request = app.value("load_request", { { "path", at("get-ip.request.yaml") } });
    EXPECT_EQ(request["url"], "{{baseUrl}}/ip");

    std::string bare = (folder.path() / "bare").string();
    auto empty = app.value("create_workspace", { { "root", bare }, { "name", "Bare" }, { "seedSample", false } });
    EXPECT_EQ(empty["nodes"], json::array());
    EXPECT_TRUE(empty["environments"].empty());
    // The new workspace is the open one now.
    EXPECT_EQ(app.error("load_request", { { "path", at("get-ip.request.yaml") } }), "path is outside the open workspace");
}

TEST_F(WorkspaceCommandsTest, OpenLooksUpMissingSecretsAndAFailedOpenKeepsTheOpenWorkspace)
{
    create_workspace();
    auto opened = app.value("open_workspace", { { "root", root() } });
    EXPECT_EQ(opened["missingSecrets"], json::array());

    std::string not_a_workspace = folder.folder("plain").string();
    EXPECT_EQ(app.error("open_workspace", { { "root", not_a_workspace } }),
        "not a workspace (no quoll.workspace.yaml): " + not_a_workspace);
    EXPECT_TRUE(app.call("load_request", { { "path", at("get-ip.request.yaml") } }).ok);
}

TEST_F(WorkspaceCommandsTest, GuardRefusesPathsThatLeaveTheWorkspace)
{
    create_workspace();
    fs::path outside = folder.folder("outside");
    test::TempFolder elsewhere("quoll-commands-elsewhere");
    fs::create_directory_symlink(outside, fs::path(root()) / "escape");
    // With a root of /tmp/t/ws the last row is /tmp/t/ws2/x.request.yaml. As text it starts with
    // the root, so comparing strings alone would accept it; the guard has to compare whole path
    // components.
    const std::pair<const char*, std::string> refused[] = {
        { "relative, though it would resolve inside", "ws/get-ip.request.yaml" },
        { "dot-dot climbing out", at("../outside/x.request.yaml") },
        { "a link inside that points outside", at("escape/x.request.yaml") },
        { "another folder", (elsewhere.path() / "x.request.yaml").string() },
        { "a prefix that is not a whole component", root() + "2/x.request.yaml" },
    };
    for (const auto& [name, path] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(app.error("create_request", { { "dir", fs::path(path).parent_path().string() }, { "name", "x" } }),
            "path is outside the open workspace");
        EXPECT_EQ(app.error("delete_item", { { "path", path } }), "path is outside the open workspace");
    }
    EXPECT_TRUE(fs::is_empty(outside));

    // Dot-dot that stays inside, a path not created yet, and the root itself pass.
    EXPECT_TRUE(app.call("load_request", { { "path", at("sub/../get-ip.request.yaml") } }).ok);
    EXPECT_EQ(app.value("create_folder", { { "parent", at("new/deeper") }, { "name", "x" } }), at("new/deeper/x"));
    EXPECT_EQ(app.value("create_environment", { { "root", root() }, { "name", "Staging" } }),
        at(".env/Staging.env.yaml"));
}

// The file system resolves "link/.." to the link target's parent, while the
// guard removes it by name: the store must act on what the guard checked.
TEST_F(WorkspaceCommandsTest, DotDotAfterALinkedFolderActsInsideTheWorkspace)
{
    create_workspace();
    fs::path outside_parent = folder.folder("out");
    fs::path outside = folder.folder("out/target");
    // With the link to out/target, the file system reads ws/link/.. as out, while removal by name
    // gives ws. The checks at the end tell which reading won: made must be in ws and absent from
    // out.
    fs::create_directory_symlink(outside, fs::path(root()) / "link");
    auto made = app.value("create_folder", { { "parent", at("link/..") }, { "name", "made" } });
    EXPECT_EQ(made, at("made"));
    EXPECT_TRUE(fs::is_directory(at("made")));
    EXPECT_FALSE(fs::exists(outside_parent / "made"));
}

// One chain of edits in which a returned path is the input of a later step, since a rename or save
// can change the file name. Moving a step breaks those after it.
TEST_F(WorkspaceCommandsTest, TreeEditsGoThroughTheStore)
{
    create_workspace();
    EXPECT_EQ(app.value("create_folder", { { "parent", root() }, { "name", "Users" } }), at("Users"));
    // File names come from the request name, in lower case with hyphens for spaces: "List users"
    // gives list-users.request.yaml. Folder names are kept as typed, as Users shows.
    EXPECT_EQ(app.value("create_request", { { "dir", at("Users") }, { "name", "List users" } }),
        at("Users/list-users.request.yaml"));
    auto listed = app.value("load_request", { { "path", at("Users/list-users.request.yaml") } });
    EXPECT_EQ(listed["protocol"], "http");
    EXPECT_EQ(app.value("create_request", { { "dir", at("Users") }, { "name", "Feed" }, { "protocol", "sse" } }),
        at("Users/feed.request.yaml"));
    EXPECT_EQ(app.value("load_request", { { "path", at("Users/feed.request.yaml") } })["protocol"], "sse");

    // Saving under a changed name moves the file: list-users becomes all-users, and the old file
    // must be gone or the request would exist twice.
    listed["name"] = "All users";
    EXPECT_EQ(app.value("save_request", { { "path", at("Users/list-users.request.yaml") }, { "request", listed } }),
        at("Users/all-users.request.yaml"));
    EXPECT_FALSE(fs::exists(at("Users/list-users.request.yaml")));
    EXPECT_EQ(app.value("rename_request", { { "path", at("Users/all-users.request.yaml") }, { "newName", "Everyone" } }),
        at("Users/everyone.request.yaml"));
    EXPECT_EQ(app.value("clone_request", { { "path", at("Users/everyone.request.yaml") } }),
        at("Users/everyone-copy.request.yaml"));

    EXPECT_EQ(app.error("move_item", { { "srcPath", at("Users") }, { "targetPath", at("Users") }, { "into", true } }),
        "cannot move a folder into itself");
    EXPECT_EQ(app.value("create_folder", { { "parent", root() }, { "name", "Admin" } }), at("Admin"));
    EXPECT_EQ(app.value("move_item",
                  { { "srcPath", at("Users/feed.request.yaml") }, { "targetPath", at("Admin") }, { "into", true } }),
        at("Admin/feed.request.yaml"));
    EXPECT_EQ(app.value("rename_dir", { { "path", at("Admin") }, { "newName", "Staff" } }), at("Staff"));
    EXPECT_EQ(app.value("clone_folder", { { "path", at("Staff") } }), at("Staff copy"));
    EXPECT_TRUE(fs::exists(at("Staff copy/feed.request.yaml")));
    EXPECT_EQ(app.value("delete_item", { { "path", at("Staff copy") } }), json());
    EXPECT_FALSE(fs::exists(at("Staff copy")));
    EXPECT_FALSE(app.error("delete_item", { { "path", root() } }).empty()); // the root itself is never deleted
    EXPECT_TRUE(fs::exists(at("quoll.workspace.yaml")));
}

TEST_F(WorkspaceCommandsTest, SecretValuesLeaveTheFilesAndComeBackAsMissingWhenDeleted)
{
    create_workspace();
    // The secret flag on token is what separates its value from the rest of the file: the value
    // goes to the secret store and the file keeps a reference.
    json environment = { { "id", "e1" }, { "name", "Prod" }, { "color", "" },
        { "variables", json::array({ { { "key", "token" }, { "value", "s3cr3t-value" }, { "secret", true } } }) } };
    auto saved = app.value("save_environment", { { "path", at(".env/Prod.env.yaml") }, { "environment", environment } });
    EXPECT_EQ(saved["path"], at(".env/Prod.env.yaml"));
    auto variable = saved["environment"]["variables"][0];
    EXPECT_EQ(variable["value"], "");
    std::string reference = variable["reference"];
    std::string text = test::read_file_text(at(".env/Prod.env.yaml"));
    EXPECT_NE(text.find(reference), std::string::npos);
    EXPECT_EQ(text.find("s3cr3t-value"), std::string::npos);
    EXPECT_EQ(app.value("scan_missing_secrets", { { "root", root() } }), json::array());

    // Removes the entry straight from the store, without going through a command, so the saved
    // file now names a reference with no value.
    ASSERT_TRUE(secrets::remove(reference));
    auto missing = app.value("scan_missing_secrets", { { "root", root() } });
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0]["reference"], reference);

    // The token's value is still gone at this point, so renaming and cloning have to work for an
    // environment with a missing secret.
    EXPECT_EQ(app.value("rename_environment", { { "path", at(".env/Prod.env.yaml") }, { "newName", "Live" } }),
        at(".env/Live.env.yaml"));
    EXPECT_EQ(app.value("clone_environment", { { "path", at(".env/Live.env.yaml") } }), at(".env/Live copy.env.yaml"));
    auto globals = app.value("save_globals",
        { { "root", root() }, { "globals", json::array({ { { "key", "region" }, { "value", "eu" } } }) } });
    EXPECT_EQ(globals[0]["value"], "eu");
    auto settings = app.value("save_folder_settings",
        { { "path", root() }, { "settings", { { "timeoutMs", 5000 } } } });
    EXPECT_EQ(settings["timeoutMs"], 5000);
    EXPECT_EQ(app.value("rename_workspace", { { "root", root() }, { "newName", "Renamed" } }), json());
    EXPECT_EQ(app.value("open_workspace", { { "root", root() } })["name"], "Renamed");
}

TEST_F(WorkspaceCommandsTest, ActiveWorkspacePointerAndLaunchPath)
{
    create_workspace();
    EXPECT_EQ(app.value("set_active_workspace", { { "root", root() }, { "environment", "Local" } }), json());
    auto written = pointer::read();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->root, root());
    EXPECT_EQ(written->environment, "Local");
    // The parent of the root contains the workspace but is not inside it. The pointer is read
    // again afterwards to show that a refusal does not overwrite it.
    EXPECT_EQ(app.error("set_active_workspace", { { "root", folder.path().string() } }),
        "path is outside the open workspace");
    auto kept = pointer::read();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->root, root());

    // Taking the launch path also clears it, so the second call gives null and one launch is not
    // handled twice.
    app.launch().set("/launched/here");
    EXPECT_EQ(app.value("take_launch_path"), "/launched/here");
    EXPECT_EQ(app.value("take_launch_path"), json());
}

TEST_F(WorkspaceCommandsTest, FileManagerCommandsAskTheOpener)
{
    create_workspace();
    // self links back to the root, so self/get-ip.request.yaml stays inside the workspace. The
    // opener is expected to get the resolved path, without self, as the request list below shows.
    fs::create_directory_symlink(root(), fs::path(root()) / "self");
    EXPECT_EQ(app.value("reveal_in_file_manager", { { "path", at("self/get-ip.request.yaml") } }), json());
    EXPECT_EQ(app.error("open_in_file_manager", { { "path", at("get-ip.request.yaml") } }),
        "not a folder: " + at("get-ip.request.yaml"));
    EXPECT_EQ(app.value("open_in_file_manager", { { "path", root() } }), json());
    // Only two entries: the refused open on a file never reached the opener.
    EXPECT_EQ(app.opener().requests(),
        (std::vector<std::string> { "reveal " + at("get-ip.request.yaml"), "open " + root() }));

    app.opener().fail_with("no file manager");
    EXPECT_EQ(app.error("open_in_file_manager", { { "path", root() } }), "no file manager");
}

}
}
