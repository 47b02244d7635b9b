/*
 * Runs the migration from the former application's data folder to the current one inside a scratch
 * folder, and checks the copied files, the marker file and the text on standard error. The fixture
 * steers the run through XDG_DATA_HOME alone, because run takes no arguments and returns nothing
 * the tests use. A silent run means success or nothing to do. The marker ends the process: it may
 * appear only after a complete copy, and until then a later run tries again. The last test calls
 * copy_tree directly, without marker or environment.
 */
#include "store/migrate.h"

#include "environment_variables.h"
#include "file_size_limit.h"
#include "scratch_folder.h"
#include "util/app_identity.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using quoll::test::read_file_text;
using quoll::test::TempFolder;

namespace {

constexpr const char* MARKER = "migrated-from-larkspur";

// A base data folder (XDG_DATA_HOME) holding the former identity's folder;
// `former` and `current` are the two application data folders in it.
class Migration : public ::testing::Test {
protected:
    // Only the paths are built here. Neither folder is created, so each test decides what exists
    // by writing into it.
    void SetUp() override
    {
        m_environment.set("XDG_DATA_HOME", m_base.path().string());
        m_former = m_base.path() / std::string(quoll::app_identity::FORMER_APP_ID);
        m_current = m_base.path() / std::string(quoll::app_identity::APP_ID);
    }

    // What the run printed on standard error.
    std::string run_migration()
    {
        ::testing::internal::CaptureStderr();
        // GoogleTest allows one capture of standard error at a time, so the capture is closed
        // right after each run and the next call can start its own.
        quoll::migrate::run();
        return ::testing::internal::GetCapturedStderr();
    }

    // The message names the former folder, not the file that failed. Tests append the system's
    // error text where it is predictable.
    std::string failure_prefix() const
    {
        return "quoll: could not migrate data from " + m_former.string() + ": ";
    }

    // Lists direct children only. A set is used because directory iteration has no fixed order.
    std::set<std::string> names_in(const fs::path& folder) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    TempFolder m_base;
    quoll::test::EnvironmentVariables m_environment;
    fs::path m_former;
    fs::path m_current;
};

}

TEST_F(Migration, CopiesTheFormerDataOnceWithoutOverwriting)
{
    m_base.write(m_former / "preferences.json", "former prefs");
    m_base.write(m_former / "secrets.vault", "vault bytes");
    // An unusual mode, so that finding it on the copy shows it was taken from the source.
    ASSERT_EQ(::chmod((m_former / "secrets.vault").c_str(), 0640), 0);
    m_base.write(m_former / "scan-cache" / "a1.json", "cache");
    m_base.write(m_former / "scan-cache" / "nested" / "deeper" / "b2.json", "nested cache");
    // One link lies inside the copied folder and another at the top level, because both levels
    // must skip links.
    fs::create_symlink(m_former / "secrets.vault", m_former / "scan-cache" / "link.json");
    m_base.write(m_former / "logs" / "old.log", "not carried over");
    fs::create_symlink(m_former / "preferences.json", m_former / "top-link.json");
    // Opening a pipe for reading blocks until a writer appears, so a migration that tried to copy
    // this one would hang.
    ASSERT_EQ(::mkfifo((m_former / "pipe").c_str(), 0600), 0);
    // This file exists before the run and has to win over the former one of the same name.
    m_base.write(m_current / "preferences.json", "current prefs");

    EXPECT_EQ(run_migration(), "");

    EXPECT_EQ(read_file_text(m_current / "preferences.json"), "current prefs");
    EXPECT_EQ(read_file_text(m_current / "secrets.vault"), "vault bytes");
    struct stat info {};
    ASSERT_EQ(::stat((m_current / "secrets.vault").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(read_file_text(m_current / "scan-cache" / "a1.json"), "cache");
    EXPECT_EQ(read_file_text(m_current / "scan-cache" / "nested" / "deeper" / "b2.json"), "nested cache");
    // Comparing the exact set also rules out the logs folder, top-link.json and the pipe.
    EXPECT_EQ(names_in(m_current), (std::set<std::string> { "preferences.json", "secrets.vault", "scan-cache", MARKER }))
        << "no other folder, link, pipe or temporary file";
    EXPECT_EQ(names_in(m_current / "scan-cache"), (std::set<std::string> { "a1.json", "nested" }));
    EXPECT_EQ(fs::file_size(m_current / MARKER), 0u);

    // With the marker present, nothing of the former folder is looked at again.
    m_base.write(m_former / "later.json", "new");
    // Removing a copied file makes a second copy visible: it would come back if the run ignored
    // the marker.
    fs::remove(m_current / "secrets.vault");
    EXPECT_EQ(run_migration(), "");
    EXPECT_FALSE(fs::exists(m_current / "later.json"));
    EXPECT_FALSE(fs::exists(m_current / "secrets.vault"));
}

TEST_F(Migration, WithoutAFormerFolderNothingIsWritten)
{
    EXPECT_EQ(run_migration(), "");
    // Not even the marker may be written here, or the former folder that appears below would never
    // be migrated.
    EXPECT_FALSE(fs::exists(m_current));

    // A former folder that appears later is migrated at a later start.
    m_base.write(m_former / "secrets.vault", "v");
    EXPECT_EQ(run_migration(), "");
    EXPECT_EQ(read_file_text(m_current / "secrets.vault"), "v");
    EXPECT_TRUE(fs::exists(m_current / MARKER));
}

TEST_F(Migration, WithoutABaseDataFolderNothingHappens)
{
    m_base.write(m_former / "secrets.vault", "v");
    m_environment.set("XDG_DATA_HOME", std::nullopt);
    // HOME has to go as well, since the data folder defaults to a path below it when XDG_DATA_HOME
    // is unset.
    m_environment.set("HOME", std::nullopt);
    EXPECT_EQ(run_migration(), "");
    EXPECT_FALSE(fs::exists(m_current));
}

TEST_F(Migration, AnInterruptedRunLeavesNoMarkerAndTheNextOneCompletesIt)
{
    // At 65536 bytes this file is far above the 1024-byte limit set below, while the other two, of
    // 1 and 5 bytes, fit. Only this copy can fail.
    const std::string big(64 * 1024, 'x');
    m_base.write(m_former / "small.json", "s");
    m_base.write(m_former / "big.bin", big);
    m_base.write(m_former / "scan-cache" / "c.json", "cache");

    // The first start fails half-way through writing "big.bin".
    {
        std::string printed;
        {
            // The inner scope lifts the limit before the checks and the later writes, which need
            // files of normal size.
            quoll::test::FileSizeLimit limit(1024);
            printed = run_migration();
        }
        EXPECT_EQ(printed, failure_prefix() + "File too large (os error 27)\n");
    }
    EXPECT_FALSE(fs::exists(m_current / MARKER));
    EXPECT_FALSE(fs::exists(m_current / "big.bin")) << "a half-written copy would be kept by the retry";
    for (const auto& name : names_in(m_current))
        EXPECT_EQ(name.find("migrating"), std::string::npos) << name;

    // What the first start copied is the user's now; the retry leaves it be.
    if (fs::exists(m_current / "small.json"))
        m_base.write(m_current / "small.json", "edited");
    // The second start fails too, on a file where the cache folder belongs.
    fs::remove_all(m_current / "scan-cache");
    // A regular file now takes the name that the copy needs for a folder. The folder from the
    // first run, if there was one, had to be removed first.
    m_base.write(m_current / "scan-cache", "blocker");
    std::string printed = run_migration();
    // Only the prefix is compared, as the system's reason depends on which call meets the blocker.
    EXPECT_TRUE(printed.starts_with(failure_prefix())) << printed;
    EXPECT_FALSE(fs::exists(m_current / MARKER));

    fs::remove(m_current / "scan-cache");
    EXPECT_EQ(run_migration(), "");
    EXPECT_TRUE(fs::exists(m_current / MARKER));
    EXPECT_EQ(read_file_text(m_current / "big.bin"), big);
    EXPECT_EQ(read_file_text(m_current / "scan-cache" / "c.json"), "cache");
    // Either text is right. Directory order decides whether small.json was copied before big.bin
    // failed; if it was, the test edited it and the retry must keep the edit, and if not, the
    // retry copied the original "s".
    std::string small = read_file_text(m_current / "small.json");
    EXPECT_TRUE(small == "edited" || small == "s") << small;
}

TEST_F(Migration, AnUnreadableFormerFileIsReportedAndRetried)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root from reading";
    m_base.write(m_former / "secrets.vault", "v");
    // With mode 0 the file is still listed but cannot be opened, so the run fails on reading
    // rather than on a missing file.
    ASSERT_EQ(::chmod((m_former / "secrets.vault").c_str(), 0), 0);
    EXPECT_EQ(run_migration(), failure_prefix() + "Permission denied (os error 13)\n");
    EXPECT_FALSE(fs::exists(m_current / MARKER));

    ASSERT_EQ(::chmod((m_former / "secrets.vault").c_str(), 0600), 0);
    EXPECT_EQ(run_migration(), "");
    EXPECT_EQ(read_file_text(m_current / "secrets.vault"), "v");
    EXPECT_TRUE(fs::exists(m_current / MARKER));
}

TEST(CopyTree, CopiesFoldersAndFilesButNeverReplacesOrFollows)
{
    TempFolder scratch;
    fs::path source = scratch.folder("source");
    scratch.write("source/a.txt", "a");
    scratch.write("source/kept.txt", "from source");
    scratch.write("source/one/two/b.txt", "b");
    scratch.write("elsewhere/secret.txt", "secret");
    // Both links lead outside the source folder, so following them would bring secret.txt into the
    // destination.
    fs::create_symlink(scratch.path() / "elsewhere" / "secret.txt", source / "file-link");
    fs::create_directory_symlink(scratch.path() / "elsewhere", source / "folder-link");
    scratch.write("destination/kept.txt", "already there");
    fs::path destination = scratch.path() / "destination";

    auto copied = quoll::migrate::copy_tree(source, destination);
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(read_file_text(destination / "a.txt"), "a");
    EXPECT_EQ(read_file_text(destination / "kept.txt"), "already there");
    EXPECT_EQ(read_file_text(destination / "one" / "two" / "b.txt"), "b");
    // The exists call follows links and both targets are there, so false means that neither a link
    // nor a copy of its target was made.
    EXPECT_FALSE(fs::exists(destination / "file-link"));
    EXPECT_FALSE(fs::exists(destination / "folder-link"));

    // A missing source is an error for copy_tree, whereas run treats a missing former folder as
    // nothing to do.
    auto missing = quoll::migrate::copy_tree(scratch.path() / "nothing", scratch.path() / "out");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}
