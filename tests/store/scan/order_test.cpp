/*
 * Checks how the `.order.yaml` of a folder is read, written and edited, and how it shapes the
 * order in which children show. Reading never fails: whatever is not a list of texts counts as an
 * empty list. The edits differ in what they keep: `place_after` rebuilds the list from the
 * children really there, so it reads the request files and can fail, while `replace_order_key`
 * swaps one entry and leaves the others, stale ones included.
 */
#include "store/scan/order.h"

#include "store/scratch_folder.h"
#include "store/workspace_fixture.h"

#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using quoll::store::place_after;
using quoll::store::read_order;
using quoll::store::replace_order_key;
using quoll::store::write_order;
using quoll::test::read_file_text;
using quoll::test::request_yaml;
using quoll::test::TempFolder;
using Keys = std::vector<std::string>;

TEST(ReadOrder, AnythingButASequenceOfTextsIsTheEmptyList)
{
    struct Case {
        const char* name;
        std::optional<std::string> content; // nullopt: no file
        Keys expected;
    };
    // One bad item empties the whole list: `- a` followed by a nested list gives nothing, not `a`.
    // Single values such as 2 and true are no fault and come back as the texts they were written
    // as.
    const Case cases[] = {
        { "no file", std::nullopt, {} },
        { "a mapping", "a: b\n", {} },
        { "a single number", "42\n", {} },
        { "a nested list", "- a\n- [b, c]\n", {} },
        { "two documents", "- a\n---\n- b\n", {} },
        { "empty file", "", {} },
        { "not UTF-8", "- \xFF\n", {} },
        { "flow empty list", "[]\n", {} },
        { "keys kept as texts, duplicates too", "- b\n- '1'\n- 2\n- true\n- b\n", { "b", "1", "2", "true", "b" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        if (c.content)
            folder.write(".order.yaml", *c.content);
        EXPECT_EQ(read_order(folder.path()), c.expected);
    }
}

TEST(WriteOrder, WritesTheListAsGivenAndReadsBackTheSameTexts)
{
    TempFolder folder;
    // Several of these would change meaning if written bare: `null`, the number-like `007`, `yes`,
    // a text that starts like a list item, and the empty text. The repeated `b` must survive as
    // well.
    const Keys keys = { "b", "a", "b", "null", "007", "yes", "- dash", "" };
    // Neither `new` nor `deeper` exists yet, so the write has to create both folders.
    ASSERT_TRUE(write_order(folder.path() / "new" / "deeper", keys));
    EXPECT_EQ(read_order(folder.path() / "new" / "deeper"), keys);

    // An empty list still leaves a file, holding `[]`, instead of removing it.
    ASSERT_TRUE(write_order(folder.path(), {}));
    EXPECT_EQ(read_file_text(folder.path() / ".order.yaml"), "[]\n");
    EXPECT_EQ(read_order(folder.path()), Keys {});
}

TEST(PlaceAfter, WritesTheWholeDisplayOrderWithTheKeyAfterItsAnchor)
{
    TempFolder folder;
    folder.folder("b");
    folder.folder("a");
    folder.write("y.request.yaml", request_yaml("y"));
    folder.write("x.request.yaml", request_yaml("x"));

    // No order file exists yet, so the order shown is folders first, then requests, each by name:
    // a, b, x, y. The key is put in after x although no child is called `x-copy`, so a caller may
    // place a key before creating its file.
    ASSERT_TRUE(place_after(folder.path(), "x", "x-copy"));
    EXPECT_EQ(read_order(folder.path()), (Keys { "a", "b", "x", "x-copy", "y" }));

    // An anchor that is no child appends; a key already listed moves.
    ASSERT_TRUE(place_after(folder.path(), "nobody", "b"));
    // The children are a, b, x, y; b is taken out, and as `nobody` is not among them it goes to
    // the end.
    EXPECT_EQ(read_order(folder.path()), (Keys { "a", "x", "y", "b" }))
        << "the stale x-copy is gone";
}

TEST(PlaceAfter, FailsAndWritesNothingWhenARequestFileDoesNotReadWhole)
{
    struct Case {
        const char* name;
        const char* content;
        const char* detail;
    };
    // The broken file is neither the anchor nor the key being placed. One unreadable sibling is
    // enough to stop the edit, because the whole order is worked out from all the children.
    const Case cases[] = {
        { "no id", "name: x\nmethod: GET\n", "missing field `id`" },
        { "unknown authentication type", "id: a\nname: x\nmethod: GET\nauth:\n  type: kerberos\n", "unknown variant `kerberos`" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.write(".order.yaml", "- keep\n");
        folder.write("good.request.yaml", request_yaml("good"));
        auto bad = folder.write("bad.request.yaml", c.content);
        auto placed = place_after(folder.path(), "good", "copy");
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().code, quoll::store::StoreError::Code::YamlParse);
        EXPECT_EQ(placed.error().path, bad.string());
        EXPECT_NE(placed.error().read.message().find(c.detail), std::string::npos) << placed.error().read.message();
        // `keep` names no child, so a rewrite would have dropped it; finding it proves that the
        // file was left alone.
        EXPECT_EQ(read_file_text(folder.path() / ".order.yaml"), "- keep\n");
    }
}

TEST(OrderedChildKeys, MatchesTheScanOrderWithDotFoldersLeftOut)
{
    TempFolder folder;
    folder.folder("z");
    folder.folder(".git");
    folder.folder("m");
    folder.write(".order.yaml", "- m\n- second\n");
    folder.write("first.request.yaml", request_yaml("A"));
    folder.write("second.request.yaml", request_yaml("Z"));
    folder.write("notes.txt", "");
    auto keys = quoll::store::ordered_child_keys(folder.path());
    ASSERT_TRUE(keys) << keys.error().message();
    // Listed keys lead only within their own kind. Folder `z` is not listed and still precedes the
    // listed request `second`, which in turn precedes `first` although the name `A` sorts before
    // `Z`. `.git` and `notes.txt` give no key.
    EXPECT_EQ(*keys, (Keys { "m", "z", "second", "first" }));
}

TEST(ReplaceOrderKey, ReplacesTheFirstOccurrenceOnly)
{
    TempFolder folder;
    // Having nothing to replace counts as success, and no order file is created for it.
    ASSERT_TRUE(replace_order_key(folder.path(), "same", "same"));
    ASSERT_TRUE(replace_order_key(folder.path(), "old", "new"));
    EXPECT_FALSE(fs::exists(folder.path() / ".order.yaml")) << "no file: nothing written";

    folder.write(".order.yaml", "- old\n- stale\n- old\n");
    // The second `old` stays, and so does `stale`, as the entries are not compared with the
    // folder's children.
    ASSERT_TRUE(replace_order_key(folder.path(), "old", "new"));
    EXPECT_EQ(read_order(folder.path()), (Keys { "new", "stale", "old" }));

    folder.write(".order.yaml", "- a\n");
    // A key that is not listed is not added either, so the file keeps its exact text.
    ASSERT_TRUE(replace_order_key(folder.path(), "missing", "new"));
    EXPECT_EQ(read_file_text(folder.path() / ".order.yaml"), "- a\n");
}
