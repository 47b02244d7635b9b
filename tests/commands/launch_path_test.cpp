// Which argument of a launch becomes the folder the window opens.
#include "commands/launch_path.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quoll::launch {
namespace {

TEST(LaunchPathChoice, TheFirstExistingFolderAfterTheOptions)
{
    test::TempFolder scratch("quoll-launch");
    // Built from the scratch folder's path as plain strings, since the choice is expected to
    // return an argument exactly as it was spelled.
    auto first = (scratch.path() / "first").string();
    auto second = (scratch.path() / "second").string();
    auto file = (scratch.path() / "file.txt").string();
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    std::ofstream(file) << "x";
    std::filesystem::create_directory_symlink(first, scratch.path() / "link");
    auto link = (scratch.path() / "link").string();

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // Holds nullopt where no argument qualifies, which is an answer of its own and not an
        // empty string.
        std::optional<std::string> chosen;
    };
    // Unsuitable arguments are skipped and the search goes on: a file followed by a folder yields
    // the folder. The last case passes an existing folder in first place and still gets nothing,
    // because that place belongs to the program's name.
    const Case cases[] = {
        { "nothing", { "quoll" }, std::nullopt },
        { "one folder", { "quoll", first }, first },
        { "an option before it", { "quoll", "--flag", first }, first },
        { "a dash-prefixed folder name is an option", { "quoll", "-" + first, second }, second },
        { "a file before it", { "quoll", file, second }, second },
        { "two folders: the first", { "quoll", second, first }, second },
        { "a missing path", { "quoll", first + "/missing" }, std::nullopt },
        { "an empty argument", { "quoll", "", first }, first },
        { "a link to a folder, as written", { "quoll", link }, link },
        { "the program's own name is not an argument", { first }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_launch_path(c.arguments), c.chosen);
    }
}

TEST(LaunchPathChoice, RelativeFoldersAreTakenAgainstTheWorkingDirectory)
{
    test::TempFolder scratch("quoll-launch-relative");
    std::filesystem::create_directories(scratch.path() / "ws");
    // The working directory belongs to the whole process, so it is put back before the check and
    // before the scratch folder goes away.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    auto chosen = choose_launch_path({ "quoll", "ws" });
    std::filesystem::current_path(previous);
    // The folder is looked up against the working directory, but the answer stays relative, as
    // typed.
    EXPECT_EQ(chosen, "ws");
}

}
}
