/*
 * Checks how the saved examples of a request are kept in a YAML file that sits beside the request
 * file. The tests pass request paths, from which the store derives the examples path, so a request
 * file mostly need not exist. A typical test saves, renames or deletes in a TempFolder, then reads
 * the list back with load_examples or compares the raw bytes of the file. The later tests cover
 * redaction before writing, moving the file with its request, writers running side by side, and
 * links that lead out of the workspace.
 */
#include "store/files/examples_file.h"

#include "model/redaction.h"
#include "store/scratch_folder.h"
#include "store/files/history_file.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using quoll::model::Example;
using quoll::store::delete_example;
using quoll::store::examples_file_for;
using quoll::store::load_example_metas;
using quoll::store::load_examples;
using quoll::store::rename_example;
using quoll::store::save_example;
using quoll::store::StoreError;
using quoll::test::read_file_text;
using quoll::test::TempFolder;

namespace {

// With nothing set here, redaction has only the example's own spec to work from, which is enough
// for the bearer token test below.
const quoll::model::SpecSubstitution NO_SUBSTITUTION;

// The time stamp, status and spec are fixed, so two calls with the same id and name compare equal,
// and a test can expect the status 200 in the metas.
Example example(std::string id, std::string name)
{
    Example made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.ts = 1;
    made.status = 200;
    made.spec.method = "GET";
    made.spec.url = "https://example.test/";
    return made;
}

// "id name" of each example, in file order.
std::vector<std::string> listed(const fs::path& request)
{
    auto examples = load_examples(request);
    // EXPECT is needed here because gtest's ASSERT macros only work in functions that return void.
    // A failed load also gives an empty list, so this check is what tells a failure from a request
    // without examples.
    EXPECT_TRUE(examples) << examples.error().message();
    std::vector<std::string> out;
    if (examples) {
        for (const auto& e : *examples)
            out.push_back(e.id + " " + e.name);
    }
    return out;
}

}

TEST(ExamplesFileFor, SitsBesideTheRequestFile)
{
    // Only an exact ".request.yaml" ending is swapped: get-users.request.yaml gives
    // get-users.examples.yaml, while x.Request.yaml keeps its whole name and gets the ending
    // added. A name that is not UTF-8 counts as empty, so it ends up at the same path as a request
    // without a file name.
    const struct {
        const char* name;
        fs::path request;
        fs::path expected;
    } cases[] = {
        { "request file", "/w/api/get-users.request.yaml", "/w/api/get-users.examples.yaml" },
        { "other name keeps it whole", "/w/api/notes.yaml", "/w/api/notes.yaml.examples.yaml" },
        { "suffix test is case-sensitive", "/w/x.Request.yaml", "/w/x.Request.yaml.examples.yaml" },
        { "no file name", "/w/api/", "/w/api/.examples.yaml" },
        { "name that is not UTF-8", "/w/\xff.request.yaml", "/w/.examples.yaml" },
        { "relative", "a.request.yaml", "a.examples.yaml" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(examples_file_for(c.request), c.expected);
    }
}

TEST(ExamplesFile, FirstSaveCreatesTheFileAndDeletingTheLastRemovesIt)
{
    TempFolder folder;
    fs::path request = folder.path() / "get.request.yaml";
    // A missing examples file is an empty list, not an error.
    EXPECT_EQ(listed(request), std::vector<std::string> {});
    ASSERT_TRUE(save_example(request, example("e1", "ok"), NO_SUBSTITUTION));
    EXPECT_TRUE(fs::exists(folder.path() / "get.examples.yaml"));
    EXPECT_EQ(listed(request), std::vector<std::string> { "e1 ok" });
    auto metas = load_example_metas(request);
    ASSERT_EQ(metas.size(), 1u);
    // A meta holds just the id, name and status; the 200 comes from the helper above.
    EXPECT_EQ(metas[0], (quoll::model::ExampleMeta { "e1", "ok", 200 }));

    ASSERT_TRUE(delete_example(request, "e1"));
    // The file goes away with its last example instead of staying behind with an empty list.
    EXPECT_FALSE(fs::exists(folder.path() / "get.examples.yaml"));
    EXPECT_EQ(listed(request), std::vector<std::string> {});
}

TEST(ExamplesFile, RenameChangesTheFirstMatchAndDeleteRemovesEveryMatch)
{
    TempFolder folder;
    fs::path request = folder.path() / "get.request.yaml";
    // Saving appends even when the id is taken, so the list becomes a, b, a. That gives rename and
    // delete two matches for "a" to treat differently.
    for (const auto& [id, name] : { std::pair { "a", "one" }, { "b", "two" }, { "a", "three" } })
        ASSERT_TRUE(save_example(request, example(id, name), NO_SUBSTITUTION));
    ASSERT_TRUE(rename_example(request, "a", "renamed"));
    // Only "a one" took the new name; "a three" has the same id but comes later in the file.
    EXPECT_EQ(listed(request), (std::vector<std::string> { "a renamed", "b two", "a three" }));
    ASSERT_TRUE(delete_example(request, "a"));
    EXPECT_EQ(listed(request), std::vector<std::string> { "b two" });

    // An id no example has rewrites the same list, and makes no file where
    // there was none.
    std::string before = read_file_text(folder.path() / "get.examples.yaml");
    ASSERT_TRUE(rename_example(request, "zzz", "x"));
    ASSERT_TRUE(delete_example(request, "zzz"));
    EXPECT_EQ(read_file_text(folder.path() / "get.examples.yaml"), before);
    fs::path lonely = folder.path() / "lonely.request.yaml";
    ASSERT_TRUE(rename_example(lonely, "zzz", "x"));
    ASSERT_TRUE(delete_example(lonely, "zzz"));
    EXPECT_FALSE(fs::exists(folder.path() / "lonely.examples.yaml"));
}

TEST(ExamplesFile, UnreadableFilesFailLoadingAndSavingButListNothing)
{
    TempFolder folder;
    const struct {
        const char* name;
        std::string text;
        // True for a mapping that merely lacks the examples key, which reads as no examples. Empty
        // text and a lone comment hold no mapping and are errors, unlike a missing file.
        bool loads_empty;
    } cases[] = {
        { "only another key", "other: 1\n", true },
        { "empty text", "", false },
        { "only a comment", "# nothing\n", false },
        { "not YAML", "examples: [\n", false },
        { "examples twice", "examples: []\nexamples: []\n", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = folder.write("r.examples.yaml", c.text);
        fs::path request = folder.path() / "r.request.yaml";
        auto loaded = load_examples(request);
        // The metas call has no way to report an error, so it answers with an empty list where
        // load_examples fails.
        EXPECT_TRUE(load_example_metas(request).empty());
        if (c.loads_empty) {
            ASSERT_TRUE(loaded) << loaded.error().message();
            EXPECT_TRUE(loaded->empty());
            // The checks below are about failing files, so a file that loads skips them and is not
            // saved to.
            continue;
        }
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().code, StoreError::Code::YamlParse);
        // The error names the examples file, although the caller passed the request path.
        EXPECT_EQ(loaded.error().path, file.string());
        EXPECT_FALSE(save_example(request, example("e", "n"), NO_SUBSTITUTION));
        EXPECT_FALSE(delete_example(request, "e"));
        // Saving and deleting read the old list first and give up when that fails. Unchanged bytes
        // show that a damaged file is not replaced by a list that lost its content.
        EXPECT_EQ(read_file_text(file), c.text);
    }
    // This reads what the last round of the loop left on disk, so the "examples twice" case has to
    // stay last in the table.
    auto twice = load_examples(folder.path() / "r.request.yaml");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().message().find("duplicate field `examples`"), std::string::npos) << twice.error().message();
}

TEST(ExamplesFile, StoresTheRedactedExampleAndLeavesTheCallersCopy)
{
    TempFolder folder;
    fs::path request = folder.path() / "r.request.yaml";
    Example sent = example("e1", "with token");
    sent.spec.auth = quoll::model::BearerAuth { "bearer-secret-xyz", "", true };
    ASSERT_TRUE(save_example(request, sent, NO_SUBSTITUTION));
    std::string text = read_file_text(folder.path() / "r.examples.yaml");
    // Searching the raw text finds the token wherever in the file it might have been written.
    EXPECT_EQ(text.find("bearer-secret-xyz"), std::string::npos) << text;
    auto stored = load_examples(request);
    ASSERT_TRUE(stored && stored->size() == 1);
    // The whole example is compared, so saving may change nothing beyond what redaction changes.
    EXPECT_EQ((*stored)[0], quoll::model::redacted(sent, NO_SUBSTITUTION));
    EXPECT_EQ(std::get<quoll::model::BearerAuth>(sent.spec.auth).token, "bearer-secret-xyz");
}

TEST(ExamplesFile, CarryRenamesTheFileAlongWithItsRequest)
{
    TempFolder folder;
    ASSERT_TRUE(save_example(folder.path() / "old.request.yaml", example("e1", "ok"), NO_SUBSTITUTION));
    std::string text = read_file_text(folder.path() / "old.examples.yaml");
    // The target already has an examples file, so this shows that carrying replaces it and does
    // not merge or refuse.
    folder.write("sub/new.examples.yaml", "replaced: true\n");
    ASSERT_TRUE(quoll::store::carry_examples_file(folder.path() / "old.request.yaml", folder.path() / "sub" / "new.request.yaml"));
    EXPECT_FALSE(fs::exists(folder.path() / "old.examples.yaml"));
    EXPECT_EQ(read_file_text(folder.path() / "sub" / "new.examples.yaml"), text);
    // Nothing to carry is no error.
    EXPECT_TRUE(quoll::store::carry_examples_file(folder.path() / "none.request.yaml", folder.path() / "x.request.yaml"));
    EXPECT_FALSE(fs::exists(folder.path() / "x.examples.yaml"));
}

TEST(ExamplesFile, ConcurrentSavesDeletesAndHistoryAppendsLoseNothing)
{
    TempFolder root;
    fs::path request = root.path() / "r.request.yaml";
    constexpr int SAVERS = 4;
    constexpr int EXAMPLES_EACH = 15;
    constexpr int DOOMED = 20;
    // Deletes past the doomed ones match nothing but still rewrite the file.
    constexpr int DELETES = 30;
    for (int i = 0; i < DOOMED; ++i)
        ASSERT_TRUE(save_example(request, example("doomed-" + std::to_string(i), "d"), NO_SUBSTITUTION));

    std::vector<std::thread> threads;
    for (int saver = 0; saver < SAVERS; ++saver) {
        // The saver number is captured by value because the loop variable changes while the thread
        // runs. The rest is captured by reference, which holds because the threads are joined
        // before those locals go.
        threads.emplace_back([&, saver] {
            for (int i = 0; i < EXAMPLES_EACH; ++i) {
                // Ids such as "2-7" differ across savers and rounds, so the set built below can
                // tell a duplicate from a distinct example.
                std::string id = std::to_string(saver) + "-" + std::to_string(i);
                EXPECT_TRUE(save_example(request, example(id, "kept"), NO_SUBSTITUTION));
                quoll::model::HistoryEntry entry;
                entry.ts = static_cast<uint64_t>(saver * 1000 + i);
                entry.url = "https://example.test/" + id;
                // History goes to another file under the same root, so both kinds of write overlap
                // in time.
                EXPECT_TRUE(quoll::store::append_history(root.path(), entry, NO_SUBSTITUTION));
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < DELETES; ++i) {
            EXPECT_TRUE(delete_example(request, "doomed-" + std::to_string(i)));
            std::this_thread::yield();
        }
    });
    // Every thread must be done before the files are read, or the counts below would depend on
    // timing.
    for (auto& thread : threads)
        thread.join();

    auto examples = load_examples(request);
    ASSERT_TRUE(examples) << examples.error().message();
    std::set<std::string> ids;
    for (const auto& e : *examples) {
        // A doomed example that survived would show up here by its name "d".
        EXPECT_EQ(e.name, "kept");
        ids.insert(e.id);
    }
    EXPECT_EQ(examples->size(), size_t { SAVERS * EXAMPLES_EACH });
    // The size of the list alone could hide a lost example behind a duplicated one; 60 distinct
    // ids out of 60 entries rules that out.
    EXPECT_EQ(ids.size(), size_t { SAVERS * EXAMPLES_EACH });
    // The limit is far above the 60 entries expected, so it cannot cut the list short and look
    // like a loss.
    auto history = quoll::store::load_history(root.path(), 100'000);
    ASSERT_TRUE(history) << history.error().message();
    EXPECT_EQ(history->size(), size_t { SAVERS * EXAMPLES_EACH });
}

// An examples file planted as a link to a file of this machine is neither
// read nor written through, and a copy of the request never copies its
// target's bytes into the workspace.
TEST(ExamplesFile, ALinkOutOfTheWorkspaceIsRefusedAndNeverWrittenThrough)
{
    TempFolder outside;
    std::string victim = "examples:\n- id: outside\n  name: Outside\n  ts: 1\n  status: 200\n  spec: { method: GET, url: 'http://o/' }\n";
    outside.write("victim.yaml", victim);
    TempFolder root;
    root.write("quoll.workspace.yaml", "name: W\n");
    fs::path request = root.write("api/r.request.yaml", "id: r\nname: R\nmethod: GET\nurl: http://x/\n");
    // The link has exactly the name derived from the request, so each call below meets it without
    // being told.
    fs::create_symlink(outside.path() / "victim.yaml", root.path() / "api" / "r.examples.yaml");

    auto loaded = load_examples(request);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message().find("leads outside the workspace"), std::string::npos) << loaded.error().message();
    // The refusal is invisible here: the metas come back empty, as for a damaged file.
    EXPECT_TRUE(load_example_metas(request).empty());
    EXPECT_FALSE(save_example(request, example("e", "n"), NO_SUBSTITUTION));
    EXPECT_FALSE(quoll::store::copy_examples_file(request, root.path() / "api" / "copy.request.yaml"));
    EXPECT_FALSE(fs::exists(root.path() / "api" / "copy.examples.yaml"));
    EXPECT_EQ(read_file_text(outside.path() / "victim.yaml"), victim);

    // Writing the whole list replaces the link itself.
    ASSERT_TRUE(quoll::store::write_examples(request, { example("e", "n") }));
    EXPECT_FALSE(fs::is_symlink(root.path() / "api" / "r.examples.yaml"));
    EXPECT_EQ(read_file_text(outside.path() / "victim.yaml"), victim);
    EXPECT_EQ(listed(request), std::vector<std::string> { "e n" });
}
