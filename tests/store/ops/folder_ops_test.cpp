/*
 * Checks creating, renaming, cloning, deleting and moving folders and requests against real
 * directories, with secret values held in an in-memory store. Tests build a small tree in a
 * temporary folder, run an operation and then look at its result, the files left on disk, the
 * order file and the stored secrets. The order file is checked apart from the tree because it may
 * list names that have no file. Cloning is judged by collecting identities from source and copy:
 * ids and references must differ while the secret values behind them match. Symbolic links and the
 * workspace root get tests of their own, since a mistake there reaches files outside the folder
 * being worked on.
 */
#include "store/ops/folder_ops.h"

#include "store/memory_secrets.h"
#include "store/scratch_folder.h"
#include "store/files/environment.h"
#include "store/ops/environment_ops.h"
#include "store/files/folder_settings.h"
#include "store/ops/names.h"
#include "store/scan/order.h"
#include "store/ops/request_ops.h"
#include "store/files/yaml_file.h"
#include "store/workspace_fixture.h"

#include <gtest/gtest.h>
#include <set>

namespace fs = std::filesystem;
using quoll::store::clone_folder;
using quoll::store::create_folder;
using quoll::store::delete_item;
using quoll::store::MovePlace;
using quoll::store::move_item;
using quoll::store::read_order;
using quoll::store::read_yaml;
using quoll::store::rename_dir;
using quoll::store::StoredRequest;
using quoll::store::Variable;
using quoll::test::MemorySecrets;
using quoll::test::read_file_text;
using quoll::test::TempFolder;

namespace {

using Keys = std::vector<std::string>;

// Leaves `reference` unset: the plain value goes in here, and saving through the store is what
// puts it in the secrets and gives the variable a reference.
Variable secret_variable(std::string key, std::string value)
{
    Variable variable;
    variable.key = std::move(key);
    variable.value = std::move(value);
    variable.secret = true;
    return variable;
}

// A request saved by the store in `folder`, with one secret variable whose
// value is "<name> secret".
fs::path saved_request(const fs::path& folder, const std::string& name, MemorySecrets& secrets)
{
    StoredRequest request = quoll::store::new_request(name);
    request.variables = { secret_variable("token", name + " secret") };
    // The file name is derived from the display name, so "List users" ends up in
    // list-users.request.yaml. Tests rely on this when they write order entries and examples files
    // by hand.
    auto path = quoll::store::save_request(quoll::store::request_file(folder, name), request, secrets);
    // A failed EXPECT lets the caller go on, so an empty path is returned in that case. The
    // message is only evaluated on failure, which matters because error() may not be called on a
    // result that holds a value.
    EXPECT_TRUE(path) << path.error().message();
    return path ? fs::path(*path) : fs::path();
}

// The text depends on the id alone, so a test can call this again with the same id to get the
// exact bytes it expects after a move.
std::string example_yaml(std::string_view id)
{
    return "examples:\n- id: " + std::string(id) + "\n  name: ok\n  ts: 1\n  status: 200\n  spec:\n    method: GET\n    url: https://example.test/\n";
}

// Every id and secret reference held by the request, settings and
// environment files below `folder`, and the values stored under the
// references, by relative path.
struct Identities {
    std::set<std::string> ids;
    std::set<std::string> references;
    // Keys are relative so that a folder and its clone produce equal maps, for example
    // "list-users.request.yaml token" -> "List users secret" on both sides.
    std::map<std::string, std::string> values; // relative file + key -> stored value
};

// Walks the whole tree, dot folders included, but does not descend into linked folders, which is
// the iterator's default. Files that do not parse are skipped without failing the test, so counts
// taken from the result cover readable files only.
Identities identities_below(const fs::path& folder, const MemorySecrets& secrets)
{
    Identities out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        std::string relative = fs::relative(entry.path(), folder).string();
        auto note = [&](const quoll::store::Variables& variables) {
            for (const auto& v : variables) {
                // A variable without a reference has nothing in the secret store to look up, so it
                // adds neither a reference nor a value.
                if (!v.reference.empty()) {
                    out.references.insert(v.reference);
                    out.values[relative + " " + v.key] = secrets.value_of(v.reference);
                }
            }
        };
        if (name.ends_with(".request.yaml")) {
            auto request = read_yaml<StoredRequest>(entry.path());
            if (!request)
                continue;
            out.ids.insert(request->id);
            note(request->variables);
        } else if (name == "settings.yaml") {
            // Folder settings contribute references and values but no id, which is why a tree can
            // hold more references than ids.
            auto settings = read_yaml<quoll::store::FolderSettings>(entry.path());
            if (settings)
                note(settings->variables);
        } else if (name.ends_with(".env.yaml")) {
            auto environment = read_yaml<quoll::store::Environment>(entry.path());
            if (!environment)
                continue;
            out.ids.insert(environment->id);
            note(environment->variables);
        }
    }
    return out;
}

}

// Two different inputs lead to one folder: "  EU/West  " is trimmed and its slash replaced, and
// "EU:West" cleans to the same EU_West. The second call must succeed with the existing path
// instead of failing or numbering the name. The order file stays as it was, so a new folder is not
// listed in it by being created.
TEST(CreateFolder, CleansTheNameAndReusesAnExistingFolder)
{
    TempFolder root;
    root.write(".order.yaml", "- a\n");
    auto made = create_folder(root.path(), "  EU/West  ");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, (root.path() / "EU_West").string());
    EXPECT_TRUE(fs::is_directory(*made));
    auto again = create_folder(root.path(), "EU:West");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, *made);
    EXPECT_EQ(read_order(root.path()), Keys { "a" });
}

TEST(RenameDir, KeepsTheFoldersPlaceInTheOrder)
{
    TempFolder root;
    root.folder("Users");
    root.folder("Admin");
    root.write(".order.yaml", "- Admin\n- Users\n- z\n");
    // The slash is replaced, not treated as a path separator, giving "Users_". Its order entry is
    // swapped in place, and "z", which has no file or folder behind it, has to survive the
    // rewrite.
    auto same = rename_dir(root.path() / "Users", "Users/");
    ASSERT_TRUE(same) << same.error().message();
    EXPECT_EQ(*same, (root.path() / "Users_").string());
    EXPECT_EQ(read_order(root.path()), (Keys { "Admin", "Users_", "z" }));

    // Once trimmed, this is the name the folder already has. It must count as success and not as a
    // clash of the folder with itself.
    auto unchanged = rename_dir(root.path() / "Users_", " Users_ ");
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(*unchanged, (root.path() / "Users_").string());

    // POSIX allows renaming a directory onto an empty one, so Admin is given a file to make it a
    // target that cannot be silently replaced. The file in Users_ shows afterwards that the
    // refused rename left the source alone.
    root.write("Admin/keep.txt", "x");
    root.write("Users_/also.txt", "y");
    auto clash = rename_dir(root.path() / "Users_", "Admin");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().code, quoll::store::StoreError::Code::Io);
    EXPECT_TRUE(fs::exists(root.path() / "Users_" / "also.txt"));
}

// The source mixes files that must be rewritten with files that must be copied byte for byte.
// Requests, settings and environments get fresh ids or references; examples, order files, plain
// text and unreadable YAML keep their bytes.
TEST(CloneFolder, MakesADetachedCopyRightAfterTheSource)
{
    TempFolder root;
    MemorySecrets secrets;
    quoll::test::make_workspace(root);
    fs::path users = root.folder("Users");
    fs::path first = saved_request(users, "List users", secrets);
    // Sits below a dot folder, so a clone that skipped hidden directories would leave the copy one
    // id and one reference short.
    saved_request(root.folder("Users/.hidden/deep"), "Deep", secrets);
    root.write("Users/list-users.examples.yaml", example_yaml("e1"));
    root.write("Users/.order.yaml", "- list-users\n- ghost\n");
    root.write("Users/notes.txt", "plain bytes\n");
    // Deliberately not valid YAML. The clone has to carry it over unchanged instead of failing,
    // and identities_below skips it in both trees.
    root.write("Users/broken.request.yaml", "id: [\n");
    quoll::store::FolderSettings settings;
    settings.variables = { secret_variable("apiKey", "folder secret") };
    ASSERT_TRUE(quoll::store::save_folder_settings(users, settings, secrets));
    // An environment file placed in an ordinary folder still has an id and a secret, so it needs
    // new identities like the requests do.
    quoll::store::Environment stray { "env-id", "Stray", "", { secret_variable("pw", "env secret") } };
    ASSERT_TRUE(quoll::store::save_environment(users / "Stray.env.yaml", stray, secrets));
    root.write(".order.yaml", "- Users\n- Later\n");
    root.folder("Later");

    auto clone = clone_folder(users, secrets);
    ASSERT_TRUE(clone) << clone.error().message();
    EXPECT_EQ(*clone, (root.path() / "Users copy").string());
    EXPECT_EQ(read_order(root.path()), (Keys { "Users", "Users copy", "Later" }));

    Identities source = identities_below(users, secrets);
    Identities copy = identities_below(*clone, secrets);
    // Three ids come from the two requests and the environment. Four references come from the same
    // three files plus the folder settings.
    EXPECT_EQ(source.ids.size(), 3u);
    EXPECT_EQ(copy.ids.size(), 3u);
    EXPECT_EQ(source.references.size(), 4u);
    EXPECT_EQ(copy.references.size(), 4u);
    for (const auto& id : copy.ids)
        EXPECT_FALSE(source.ids.contains(id)) << id;
    for (const auto& reference : copy.references)
        EXPECT_FALSE(source.references.contains(reference)) << reference;
    // The references were just shown to be disjoint, so equal maps mean each secret value was
    // stored a second time under a new reference.
    EXPECT_EQ(copy.values, source.values);

    for (const char* same_bytes : { "list-users.examples.yaml", ".order.yaml", "notes.txt", "broken.request.yaml" })
        EXPECT_EQ(read_file_text(fs::path(*clone) / same_bytes), read_file_text(users / same_bytes)) << same_bytes;

    // The copy is detached: deleting it leaves the source's stored values.
    ASSERT_TRUE(delete_item(*clone, secrets));
    // Reads the source again from disk and from the secret store. Had the copy shared a reference,
    // deleting it would have taken the source's value along and changed this map.
    EXPECT_EQ(identities_below(users, secrets).values, source.values);
    for (const auto& [where, value] : source.values)
        EXPECT_NE(value, "<none>") << where;

    // The first clone has been deleted, so "Users copy" is free and this call takes it. The next
    // clone finds it in use and becomes "Users copy (2)".
    auto again = clone_folder(users, secrets);
    ASSERT_TRUE(again);
    auto third = clone_folder(users, secrets);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, (root.path() / "Users copy (2)").string());
    EXPECT_TRUE(fs::exists(first));
}

// `loop` points at the folder being cloned, so following it would copy api into itself without
// end; it is left out of the copy. `linked` points outside api but still inside the workspace, so
// its contents are copied.
TEST(CloneFolder, EndsOnASymbolicLinkBackIntoTheTree)
{
    TempFolder root;
    root.write("quoll.workspace.yaml", "name: W\n");
    MemorySecrets secrets;
    fs::path api = root.folder("api");
    root.write("api/inner/a.txt", "a");
    fs::create_directory_symlink(api, api / "inner" / "loop");
    fs::create_directory_symlink(root.folder("elsewhere"), api / "linked");
    root.write("elsewhere/b.txt", "b");

    auto clone = clone_folder(api, secrets);
    ASSERT_TRUE(clone) << clone.error().message();
    EXPECT_EQ(read_file_text(fs::path(*clone) / "inner" / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(fs::path(*clone) / "inner" / "loop"));
    // A link elsewhere in the workspace is followed and copied as a real folder.
    EXPECT_FALSE(fs::is_symlink(fs::path(*clone) / "linked"));
    EXPECT_EQ(read_file_text(fs::path(*clone) / "linked" / "b.txt"), "b");
}

// A workspace cloned from someone else's repository may hold links to files
// of this machine: a copy must never turn one into a file inside the
// workspace, where the next commit would publish it.
TEST(CloneFolder, LinksLeadingOutOfTheWorkspaceAreNotCopied)
{
    TempFolder outside;
    outside.write("passwords.txt", "secret");
    // A well-formed request, so its absence from the copy cannot be put down to a parse error.
    outside.write("keys/id.request.yaml", "id: x\nname: X\nmethod: GET\nurl: http://x/\n");
    TempFolder root;
    root.write("quoll.workspace.yaml", "name: W\n");
    MemorySecrets secrets;
    fs::path api = root.folder("api");
    root.write("api/kept.txt", "kept");
    root.write("inside.txt", "inside");
    fs::create_symlink(outside.path() / "passwords.txt", api / "notes.txt");
    fs::create_symlink(outside.path() / "keys" / "id.request.yaml", api / "stolen.request.yaml");
    fs::create_directory_symlink(outside.path() / "keys", api / "keys");
    fs::create_symlink(outside.path() / "nowhere", api / "dangling.txt");
    // The counterpart to the links above: its target lies outside api but inside the workspace, so
    // the copy must contain the text.
    fs::create_symlink(root.path() / "inside.txt", api / "inside-link.txt");

    auto clone = clone_folder(api, secrets);
    ASSERT_TRUE(clone) << clone.error().message();
    fs::path copy = *clone;
    EXPECT_EQ(quoll::test::read_file_text(copy / "kept.txt"), "kept");
    // symlink_status looks at the link itself. A plain exists() follows links and would report
    // dangling.txt as absent even if the link had been copied.
    for (const char* name : { "notes.txt", "stolen.request.yaml", "keys", "dangling.txt" })
        EXPECT_FALSE(fs::exists(fs::symlink_status(copy / name))) << name;
    EXPECT_EQ(quoll::test::read_file_text(copy / "inside-link.txt"), "inside");
}

TEST(DeleteItem, RemovesARequestItsExamplesAndItsSecrets)
{
    TempFolder root;
    MemorySecrets secrets;
    fs::path request = saved_request(root.path(), "Get", secrets);
    root.write("get.examples.yaml", example_yaml("e1"));
    root.write(".order.yaml", "- get\n");
    ASSERT_EQ(secrets.size(), 1u);

    ASSERT_TRUE(delete_item(request, secrets));
    EXPECT_FALSE(fs::exists(request));
    EXPECT_FALSE(fs::exists(root.path() / "get.examples.yaml"));
    EXPECT_EQ(secrets.size(), 0u);
    // Deleting does not edit the order file: the entry stays behind although its request is gone.
    EXPECT_EQ(read_order(root.path()), Keys { "get" });
}

TEST(DeleteItem, RemovesAFolderTreeAndEverySecretInIt)
{
    TempFolder root;
    MemorySecrets secrets;
    fs::path api = root.folder("api");
    saved_request(api, "One", secrets);
    saved_request(root.folder("api/.hidden"), "Two", secrets);
    quoll::store::FolderSettings settings;
    settings.variables = { secret_variable("k", "v") };
    // Nothing has made api/sub before this, so saving the settings has to create the folder.
    ASSERT_TRUE(quoll::store::save_folder_settings(api / "sub", settings, secrets));
    saved_request(root.path(), "Outside", secrets);
    // Four secrets: One, Two, the folder settings and Outside. After api is deleted only Outside's
    // may remain, which shows that the cleanup reaches hidden and nested folders and stops at the
    // folder's edge.
    ASSERT_EQ(secrets.size(), 4u);

    ASSERT_TRUE(delete_item(api, secrets));
    EXPECT_FALSE(fs::exists(api));
    EXPECT_EQ(secrets.size(), 1u);
}

// Deleting through the link must neither remove the real folder's files nor drop the secrets they
// refer to, because the real folder still uses them.
TEST(DeleteItem, RemovesOnlyTheLinkOfALinkedFolder)
{
    TempFolder root;
    MemorySecrets secrets;
    fs::path real = root.folder("real");
    fs::path request = saved_request(real, "Kept", secrets);
    fs::create_directory_symlink(real, root.path() / "link");

    ASSERT_TRUE(delete_item(root.path() / "link", secrets));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / "link")));
    EXPECT_TRUE(fs::exists(request));
    EXPECT_EQ(secrets.size(), 1u);
}

TEST(FolderOperations, RefuseTheWorkspaceRoot)
{
    TempFolder root;
    MemorySecrets secrets;
    quoll::test::make_workspace(root);
    fs::path request = saved_request(root.path(), "Get", secrets);
    fs::path folder = root.folder("api");
    std::string shown = root.path().string();

    auto deleted = delete_item(root.path(), secrets);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message(), "cannot delete '" + shown + "': it is the workspace folder itself");
    auto renamed = rename_dir(root.path(), "Other");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message(), "cannot rename '" + shown + "': it is the workspace folder itself");
    // Appending an empty component adds a trailing separator. The root must still be recognised in
    // that spelling, and the message quotes the path as it was passed in.
    auto cloned = clone_folder(root.path() / "", secrets);
    ASSERT_FALSE(cloned);
    EXPECT_EQ(cloned.error().message(), "cannot clone '" + shown + "/': it is the workspace folder itself");
    // Placing an item before the root would put it in the root's parent, outside the workspace.
    auto moved = move_item(folder, root.path(), MovePlace::Before);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), "cannot move an item next to '" + shown + "': it is the workspace folder itself");

    // A former-identity workspace file marks the root too.
    TempFolder legacy;
    legacy.write("larkspur.workspace.yaml", "name: Old\n");
    EXPECT_FALSE(delete_item(legacy.path(), secrets));

    EXPECT_TRUE(fs::exists(request));
    EXPECT_TRUE(fs::exists(root.path() / "quoll.workspace.yaml"));
    EXPECT_TRUE(fs::is_directory(folder));
    // Moving into the root is allowed.
    EXPECT_TRUE(move_item(request, root.path(), MovePlace::Into));
}

TEST(MoveItem, RefusesAFolderIntoItselfButNotIntoASiblingWithALongerName)
{
    TempFolder root;
    fs::path api = root.folder("api");
    root.folder("api/inner");
    root.folder("api-next");
    // Into takes the target as the destination, while Before takes the folder that holds the
    // target. The x.request.yaml row names a file that does not exist, so the refusal has to come
    // from the path and not from a missing target.
    const struct {
        const char* name;
        fs::path target;
        MovePlace place;
    } refused[] = {
        { "into itself", api, MovePlace::Into },
        { "into a child", api / "inner", MovePlace::Into },
        { "before a child", api / "inner" / "x.request.yaml", MovePlace::Before },
        { "with a trailing separator", root.path() / "api" / "inner" / "", MovePlace::Into },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto moved = move_item(api, c.target, c.place);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().message(), "cannot move a folder into itself");
    }
    // "api" is a text prefix of "api-next", so a check that compared strings instead of whole path
    // components would wrongly refuse this move.
    auto moved = move_item(api, root.path() / "api-next", MovePlace::Into);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, (root.path() / "api-next" / "api").string());
}

TEST(MoveItem, RenumbersARequestThatClashesAndUpdatesBothOrders)
{
    TempFolder root;
    MemorySecrets secrets;
    fs::path from = root.folder("from");
    fs::path to = root.folder("to");
    fs::path moving = saved_request(from, "Get users", secrets);
    saved_request(from, "Stays", secrets);
    root.write("from/get-users.examples.yaml", example_yaml("e1"));
    root.write("from/.order.yaml", "- get-users\n- stays\n");
    saved_request(to, "Get users", secrets);
    saved_request(to, "Anchor", secrets);
    saved_request(to, "Last", secrets);
    root.folder("to/sub");
    // Leaves sub and get-users unlisted. The folder sub is shown first, then last and anchor as
    // listed, then get-users. Inserting the moved request before anchor gives sub, last,
    // get-users-2, anchor, get-users, and the move writes out that full list.
    root.write("to/.order.yaml", "- last\n- anchor\n");

    auto moved = move_item(moving, to / "anchor.request.yaml", MovePlace::Before);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, (to / "get-users-2.request.yaml").string());
    EXPECT_FALSE(fs::exists(moving));
    EXPECT_FALSE(fs::exists(from / "get-users.examples.yaml"));
    // The examples file is tied to its request by name, so it must take the same new number or the
    // request would lose its examples.
    EXPECT_EQ(read_file_text(to / "get-users-2.examples.yaml"), example_yaml("e1"));
    EXPECT_EQ(read_order(from), Keys { "stays" });
    // All of the destination's children, as shown, with the item before its
    // anchor.
    EXPECT_EQ(read_order(to), (Keys { "sub", "last", "get-users-2", "anchor", "get-users" }));
}

TEST(MoveItem, WithinItsOwnFolderRenamesNothingAndRewritesTheOrder)
{
    TempFolder root;
    MemorySecrets secrets;
    fs::path a = saved_request(root.path(), "A", secrets);
    saved_request(root.path(), "B", secrets);
    fs::path c = saved_request(root.path(), "C", secrets);

    // No order file is written by the test, so the starting order is a, b, c. The request must not
    // be seen as clashing with its own file, which would rename it to c-2.
    auto before = move_item(c, a, MovePlace::Before);
    ASSERT_TRUE(before) << before.error().message();
    EXPECT_EQ(*before, c.string());
    EXPECT_EQ(read_order(root.path()), (Keys { "c", "a", "b" }));

    // Into places the item last, even when it is already in that folder: c, a, b becomes a, b, c.
    auto last = move_item(c, root.path(), MovePlace::Into);
    ASSERT_TRUE(last) << last.error().message();
    EXPECT_EQ(read_order(root.path()), (Keys { "a", "b", "c" }));
    EXPECT_TRUE(fs::exists(c));
}

TEST(MoveItem, RefusesFilesThatAreNotRequests)
{
    TempFolder root;
    fs::path settings = root.write("api/settings.yaml", "variables: []\n");
    root.folder("other");
    auto moved = move_item(settings, root.path() / "other", MovePlace::Into);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(),
        "cannot move '" + settings.string() + "': only folders and request files can be moved");
    EXPECT_TRUE(fs::exists(settings));
}
