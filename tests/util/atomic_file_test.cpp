#include "util/atomic_file.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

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

// A file is read to its end whether or not its status told its size: an
// empty file, one larger than a read's buffer, and a kernel file whose status
// says 0 bytes although it holds text.
TEST(ReadRegularFile, ReadsTheWholeTextWhateverTheStatusSaid)
{
    quoll::test::TempFolder scratch("quoll-read-whole");
    std::string large(200'000, 'x');
    large.back() = 'y';
    scratch.write("empty", "");
    scratch.write("large", large);
    std::string text;
    ASSERT_FALSE(read_regular_file(scratch.path() / "empty", 10, text));
    EXPECT_EQ(text, "");
    ASSERT_FALSE(read_regular_file(scratch.path() / "large", large.size(), text));
    EXPECT_EQ(text, large);
    EXPECT_EQ(read_regular_file(scratch.path() / "large", large.size() - 1, text), std::errc::file_too_large);

    struct stat status {};
    ASSERT_EQ(::stat("/proc/self/status", &status), 0);
    ASSERT_EQ(status.st_size, 0);
    ASSERT_FALSE(read_regular_file("/proc/self/status", 1 << 20, text));
    EXPECT_TRUE(text.starts_with("Name:")) << text;
    EXPECT_NE(text.find("\nPid:"), std::string::npos);
    EXPECT_EQ(read_regular_file("/proc/self/status", 10, text), std::errc::file_too_large);
    EXPECT_EQ(text, "");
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

TEST(WriteFileAtomically, AnyNameThatFitsCanBeWrittenAndTemporaryNamesFitToo)
{
    quoll::test::TempFolder scratch("quoll-atomic-names");
    const std::string names[] = {
        std::string(255, 'n'),
        std::string(250, 'n') + ".yaml",
        // Cut on a character boundary: 127 two-byte characters and one byte.
        "a" + [] { std::string text; for (int i = 0; i < 127; ++i) text += "\xC3\xA9"; return text; }(),
        "short",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.size());
        EXPECT_LE(quoll::util::temporary_name_for(name).size(), 255u);
        EXPECT_TRUE(quoll::util::temporary_name_for(name).starts_with("."));
        auto error = quoll::util::write_file_atomically(scratch.path() / name, "contents");
        ASSERT_FALSE(error) << error.message();
        std::string back;
        ASSERT_FALSE(read_regular_file(scratch.path() / name, 100, back));
        EXPECT_EQ(back, "contents");
    }
    // Nothing but the written files is left behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch.path()))
        ++entries;
    EXPECT_EQ(entries, std::size(names));
}

// The writer never changes the process umask to learn it: files that other
// threads create meanwhile keep the bits the umask takes away.
TEST(WriteFileAtomically, OtherThreadsFilesKeepTheUmaskWhileWritesRun)
{
    quoll::test::TempFolder scratch("quoll-atomic-umask");
    mode_t saved = ::umask(022);
    std::atomic<bool> done { false };
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            (void)quoll::util::write_file_atomically(scratch.path() / ("w" + std::to_string(i)), "x");
        done = true;
    });
    int widened = 0;
    for (int i = 0; !done || i < 200; ++i) {
        fs::path file = scratch.path() / ("c" + std::to_string(i));
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(fd, 0);
        struct stat status {};
        ::fstat(fd, &status);
        ::close(fd);
        if (status.st_mode & 022)
            ++widened;
    }
    writer.join();
    EXPECT_EQ(widened, 0);
    struct stat written {};
    ASSERT_EQ(::stat((scratch.path() / "w0").c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 0777, 0644u);
    ::umask(saved);
}

TEST(WriteFileAtomically, ALinkAtTheNameIsReplacedNotWrittenThrough)
{
    quoll::test::TempFolder scratch("quoll-atomic-link");
    fs::path victim = scratch.write("victim", "keep me");
    fs::create_symlink(victim, scratch.path() / "file");
    ASSERT_FALSE(quoll::util::write_file_atomically(scratch.path() / "file", "new"));
    EXPECT_FALSE(fs::is_symlink(scratch.path() / "file"));
    std::string back;
    ASSERT_FALSE(read_regular_file(victim, 100, back));
    EXPECT_EQ(back, "keep me");
}
