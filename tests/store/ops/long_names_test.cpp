// Display names longer than a file name may be: every operation that turns
// one into a file or folder name writes a name that fits, numbered forms
// included, and the files that follow a request (its examples) fit too.

#include "store/files/examples_file.h"
#include "store/memory_secrets.h"
#include "store/ops/environment_ops.h"
#include "store/ops/folder_ops.h"
#include "store/ops/names.h"
#include "store/ops/request_ops.h"
#include "store/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace quoll::store {
namespace {

namespace fs = std::filesystem;
using test::MemorySecrets;
using test::TempFolder;

// 600 characters, like the longest operation summaries of public APIs.
std::string long_name(std::string_view word)
{
    // Whole words are appended, so the result can pass 600: "Folder " is 7 bytes and stops at 602.
    // It ends in a space, which gives the name cleaning something to trim.
    std::string out;
    while (out.size() < 600)
        out += std::string(word) + " ";
    return out;
}

// Unwraps a result so that steps can be chained. A failure is recorded under the step's name and a
// default T is returned, so the test carries on with an empty path and later checks may fail as a
// consequence.
template <class T>
T expect_ok(std::expected<T, StoreError> result, std::string_view step)
{
    EXPECT_TRUE(result) << step << ": " << (result ? "" : result.error().message());
    return result ? std::move(*result) : T {};
}

// Every entry below `root`, which must all be distinct and fit.
std::set<std::string> entries_below(const fs::path& root)
{
    // Paths are stored relative to `root`, so equal file names in different folders stay separate
    // entries. The length check applies to each single name, since that is what the limit covers,
    // and it counts bytes, not characters.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        EXPECT_LE(name.size(), MAX_FILE_NAME_BYTES) << name;
        names.insert(fs::relative(entry.path(), root).string());
    }
    return names;
}

TEST(LongNames, RequestsAreCreatedRenamedClonedAndMoved)
{
    TempFolder root;
    MemorySecrets secrets;
    fs::path first = expect_ok(create_request(root.path(), long_name("Alpha"), "http", secrets), "create");
    fs::path second = expect_ok(create_request(root.path(), long_name("Alpha"), "http", secrets), "create again");
    EXPECT_NE(first, second);
    // The slug is already cut short enough for a number and an extension to follow, so "-2" is
    // added to the full slug without shortening it again.
    EXPECT_EQ(second.filename().string(), slug(long_name("Alpha")) + "-2.request.yaml");

    // The longest request file there is, with its examples file beside it.
    std::ofstream(examples_file_for(second)) << "examples: []\n";
    // ".examples.yaml" is one byte longer than ".request.yaml", so a request name that only just
    // fits would leave its examples file too long.
    ASSERT_TRUE(fs::exists(examples_file_for(second)));
    fs::path renamed = expect_ok(rename_request(second, long_name("Beta"), secrets), "rename");
    EXPECT_TRUE(fs::exists(examples_file_for(renamed)));
    EXPECT_FALSE(fs::exists(second));

    fs::path clone = expect_ok(clone_request(renamed, secrets), "clone");
    EXPECT_TRUE(fs::exists(clone));
    EXPECT_NE(clone, renamed);

    fs::path other = root.folder("other");
    fs::path in_other = expect_ok(create_request(other, long_name("Alpha"), "http", secrets), "create in the other folder");
    // The destination already holds a request made from the same long name, so the move has to
    // find a numbered name that fits.
    fs::path moved = expect_ok(move_item(first, other, MovePlace::Into), "move");
    EXPECT_TRUE(fs::exists(moved));
    auto name_of = [](const fs::path& path) { return path.filename().string(); };
    // Comparing the exact set also catches leftovers: a request or examples file still present
    // under its old name would be an extra entry.
    EXPECT_EQ(entries_below(root.path()),
        (std::set<std::string> { ".order.yaml", name_of(renamed), name_of(examples_file_for(renamed)), name_of(clone),
            name_of(examples_file_for(clone)), "other", "other/.order.yaml", "other/" + name_of(in_other),
            "other/" + name_of(moved) }));
}

TEST(LongNames, FoldersAreCreatedRenamedAndCloned)
{
    TempFolder root;
    MemorySecrets secrets;
    fs::path made = expect_ok(create_folder(root.path(), long_name("Folder")), "create");
    EXPECT_TRUE(fs::is_directory(made));
    // The one trimmed byte depends on the word: "Folder " repeats every 7 bytes and the cut lands
    // just after a space. Changing the word or the limit can change the expected length.
    EXPECT_EQ(made.filename().string().size(), MAX_CLEAN_NAME_BYTES - 1); // cut, then the space at the cut trimmed
    fs::path renamed = expect_ok(rename_dir(made, long_name("Renamed")), "rename");
    EXPECT_TRUE(fs::is_directory(renamed));
    // Both clones add a suffix to a name that is already cut to the limit, so the base has to give
    // up bytes to make room, and the two results must still differ.
    fs::path first_clone = expect_ok(clone_folder(renamed, secrets), "clone");
    fs::path second_clone = expect_ok(clone_folder(renamed, secrets), "clone again");
    EXPECT_TRUE(fs::is_directory(first_clone));
    EXPECT_TRUE(fs::is_directory(second_clone));
    EXPECT_EQ(entries_below(root.path()).size(), 4u); // three folders and the order file
}

TEST(LongNames, EnvironmentsAreCreatedRenamedAndCloned)
{
    TempFolder root;
    MemorySecrets secrets;
    fs::path first = expect_ok(create_environment(root.path(), long_name("Staging"), secrets), "create");
    fs::path second = expect_ok(create_environment(root.path(), long_name("Staging"), secrets), "create again");
    EXPECT_NE(first, second);
    // Environments are numbered with " (2)" where requests use "-2". The number has to survive the
    // cut, or the second file would get the first one's name.
    EXPECT_TRUE(second.filename().string().ends_with(" (2).env.yaml")) << second.filename();
    fs::path renamed = expect_ok(rename_environment(second, long_name("Production"), secrets), "rename");
    fs::path clone = expect_ok(clone_environment(renamed, secrets), "clone");
    // Exactly three files: the renamed environment's old file must be gone, and no order file is
    // expected in this folder.
    EXPECT_EQ(entries_below(environments_dir(root.path())),
        (std::set<std::string> { first.filename().string(), renamed.filename().string(), clone.filename().string() }));
}

}
}
