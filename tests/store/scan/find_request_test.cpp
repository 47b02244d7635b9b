// Finding a saved request from what a person types: a path first, then the
// opened tree by name, slug or file name.
#include "store/scan/find_request.h"
#include "store/environment_variables.h"
#include "store/scratch_folder.h"
#include "store/workspace_fixture.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using quoll::store::StoreError;
using quoll::test::request_yaml;
using quoll::test::TempFolder;

// Looks up one request in two ways and checks that they divide the work. `find_request_file` sees
// only the root folder and the typed text, so it finds paths; `find_request_in` needs an opened
// workspace and matches names, slugs and file names. Each row first states what the path lookup
// gives, and the tree is asked only where that is nothing. XDG_DATA_HOME must point to a scratch
// folder before the workspace opens, so that the opening keeps its own files out of the user's
// data folder.
TEST(FindRequest, PathsThenNamesSlugsAndFileNames)
{
    TempFolder data;
    quoll::test::EnvironmentVariables environment;
    environment.set("XDG_DATA_HOME", data.path().string());
    TempFolder root;
    quoll::test::make_workspace(root);
    root.write("users/get.request.yaml", request_yaml("Get User"));
    root.write("users/list-all.request.yaml", request_yaml("List"));
    root.write("other/get-user.request.yaml", request_yaml("get user"));
    auto workspace = quoll::store::open_workspace(root.path());
    ASSERT_TRUE(workspace) << workspace.error().message();

    // A set `by_path` ends the row early, so `in_tree` and `error` are compared only when it is
    // nullopt. Of those two, `error` counts only while `in_tree` is empty.
    struct Case {
        const char* name;
        std::string argument;
        std::optional<fs::path> by_path; // found without the tree
        std::string in_tree;             // found in the tree ("" when nothing is)
        std::string error;               // the tree's refusal
    };
    const std::string top = root.path().string();
    // In the last row both files match once case is ignored. Folder `other` comes before `users`
    // in the tree, so the message lists `get user` ahead of `Get User`.
    const Case cases[] = {
        { "under the root, suffix added", "users/get", root.path() / "users/get.request.yaml", "", "" },
        { "under the root as typed", "users/list-all.request.yaml", root.path() / "users/list-all.request.yaml", "", "" },
        { "absolute path", top + "/users/get.request.yaml", fs::path(top + "/users/get.request.yaml"), "", "" },
        { "a folder is no request file", "users", std::nullopt, "", "no request matching `users` in " + top },
        { "name, ASCII case ignored", "LIST", std::nullopt, top + "/users/list-all.request.yaml", "" },
        { "slug of the name", "list", std::nullopt, top + "/users/list-all.request.yaml", "" },
        { "file name without the suffix", "list-all", std::nullopt, top + "/users/list-all.request.yaml", "" },
        { "two matches, in tree order", "Get User", std::nullopt, "",
            "`Get User` is ambiguous \u2014 matches: get user, Get User" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quoll::store::find_request_file(root.path(), c.argument), c.by_path);
        if (c.by_path)
            continue;
        auto found = quoll::store::find_request_in(*workspace, c.argument);
        if (c.in_tree.empty()) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(found) << found.error().message();
        EXPECT_EQ(found->string(), c.in_tree);
    }
}
