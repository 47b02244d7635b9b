#include "util/atomic_file.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace fs = std::filesystem;
using quoll::util::append_to_file;
using quoll::util::read_regular_file;

TEST(ReadRegularFile, ReadsOnlyRegularFilesUpToTheCap)
{
    quoll::test::TempFolder scratch("quoll-read-regular");
    scratch.write("four", "abcd");
    scratch.folder("folder");
    ASSERT_EQ(::mkfifo((scratch.path() / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        const char* file;
        std::uintmax_t cap;
        std::errc error; // std::errc{} for success
    };
    const Case cases[] = {
        { "at the cap", "four", 4, std::errc {} },
        { "over the cap", "four", 3, std::errc::file_too_large },
        { "missing", "none", 100, std::errc::no_such_file_or_directory },
        { "a folder", "folder", 100, std::errc::invalid_argument },
        // Nobody writes to the FIFO: a blocking open or read would hang here.
        { "a FIFO", "fifo", 100, std::errc::invalid_argument },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "left over";
        auto error = read_regular_file(scratch.path() / c.file, c.cap, text);
        if (c.error == std::errc {}) {
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ(text, "abcd");
            continue;
        }
        EXPECT_EQ(error, c.error) << error.message();
        EXPECT_EQ(text, "");
    }
}

TEST(AppendToFile, CreatesTheFileAndAppendsWholeWrites)
{
    quoll::test::TempFolder scratch("quoll-append");
    fs::path file = scratch.path() / "log";
    EXPECT_FALSE(append_to_file(file, "one\n"));
    EXPECT_FALSE(append_to_file(file, "two\n"));
    std::string text;
    ASSERT_FALSE(read_regular_file(file, 100, text));
    EXPECT_EQ(text, "one\ntwo\n");
    EXPECT_TRUE(append_to_file(scratch.path() / "missing" / "log", "x"));
}
