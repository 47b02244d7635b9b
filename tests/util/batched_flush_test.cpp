/*
 * Checks which paths an open batch covers: those below its folder, asked about on the thread that
 * opened it, until it is finished or destroyed. The main test opens a batch, nests a narrower one
 * in it, writes a file and then finishes.
 */
#include "util/batched_flush.h"

#include "support/temp_folder.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace quoll::util {
namespace {

namespace fs = std::filesystem;

TEST(BatchedFlush, CoversWritesBelowItsFolderOnItsThreadUntilItEnds)
{
    test::TempFolder scratch("quoll-batched-flush");
    fs::path folder = scratch.folder("import");
    EXPECT_FALSE(flush_is_batched(folder / "a.request.yaml"));
    {
        // The detour through "sub/.." leads back to the folder, so the paths below must match
        // although they are spelled without it.
        BatchedFlush batch(folder / "sub" / "..");
        struct Case {
            fs::path path;
            bool batched;
        };
        // The folder is not below itself, and "import-other" merely shares the start of its name,
        // so comparing paths as plain text would not do.
        const Case cases[] = {
            { folder / "a.request.yaml", true },
            { folder / "deep/er/b.request.yaml", true },
            { folder, false },
            { folder / "../import-other/c.yaml", false },
            { folder / "../c.yaml", false },
            { scratch.path() / "secrets.vault", false },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path.string());
            EXPECT_EQ(flush_is_batched(c.path), c.batched);
        }
        // Starts as true so that the check fails unless the other thread really answered false.
        bool elsewhere = true;
        std::thread([&] { elsewhere = flush_is_batched(folder / "a.request.yaml"); }).join();
        EXPECT_FALSE(elsewhere);

        {
            BatchedFlush inner(folder / "deep");
            // The inner batch replaces the outer one while it lives, rather than adding to it.
            EXPECT_FALSE(flush_is_batched(folder / "a.request.yaml"));
            EXPECT_TRUE(flush_is_batched(folder / "deep/b.request.yaml"));
        }
        EXPECT_TRUE(flush_is_batched(folder / "a.request.yaml"));

        // Writes inside a batch are still whole files under their final names.
        ASSERT_FALSE(write_file_atomically(folder / "a.request.yaml", "name: a\n"));
        EXPECT_EQ(fs::directory_entry(folder / "a.request.yaml").file_size(), 8u);
        // A single entry means that no temporary file was left beside the final one.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        EXPECT_FALSE(batch.finish());
        EXPECT_FALSE(flush_is_batched(folder / "a.request.yaml"));
    }
    EXPECT_FALSE(flush_is_batched(folder / "a.request.yaml"));
}

TEST(BatchedFlush, AFolderThatIsGoneFailsTheFlush)
{
    test::TempFolder scratch("quoll-batched-flush");
    BatchedFlush batch(scratch.path() / "never-made");
    EXPECT_EQ(batch.finish(), std::errc::no_such_file_or_directory);
}

}
}
