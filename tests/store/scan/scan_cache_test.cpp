/*
 * Checks the scan cache at three levels: the JSON file kept per workspace root, its entries turned
 * back into scans, and the in-memory table found by path, size and time. Tests on the file go
 * through the ScanCacheFile fixture, which points the data folder at scratch space before save,
 * load or load_scans touch it. Reading in pieces is judged against reading whole, and the
 * hand-written reader and writer against the record codec. The in-memory tests share one table for
 * the whole process, so they use paths of their own and start counting from whatever it already
 * holds.
 */
#include "store/scan/scan_cache.h"

#include "codec/codec.h"
#include "store/environment_variables.h"
#include "store/scratch_folder.h"
#include "store/scan/scan_cache_file.h"
#include "store/scan/scan_cache_file_internal.h"
#include "store/scan/scan_internal.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <limits>
#include <algorithm>

namespace fs = std::filesystem;
namespace scan_cache = quoll::scan_cache;
using quoll::store::CachedScan;
using quoll::store::FileTime;
using quoll::test::TempFolder;

namespace {

// The application data folder of these tests, under a scratch XDG_DATA_HOME.
class ScanCacheFile : public ::testing::Test {
protected:
    // Runs before each test body, so cache_path, save and load resolve under the scratch folder
    // instead of the data folder of whoever runs the tests.
    void SetUp() override { m_environment.set("XDG_DATA_HOME", (m_scratch.path() / "data").string()); }

    // Spelled out by hand rather than derived from cache_path, which gives the naming test
    // something independent to compare with.
    fs::path cache_folder() const { return m_scratch.path() / "data" / "dev.quollapp.desk" / "scan-cache"; }

    // Declared before m_environment and therefore destroyed after it: the folder outlives the
    // object that points XDG_DATA_HOME at it.
    TempFolder m_scratch;
    quoll::test::EnvironmentVariables m_environment;
};

// Python's own SHA-256 of the root's text, invalid bytes replaced.
std::string python_name(const std::string& root)
{
    // The root travels in an environment variable and not in the command text, so the shell never
    // sees its quotes, spaces or raw bytes.
    quoll::test::EnvironmentVariables environment;
    environment.set("QUOLL_ORACLE_ROOT", root);
    // Takes the first 16 hex digits of the digest and adds ".json". The empty end keeps Python's
    // newline out of the output, which is compared whole with a file name.
    return quoll::test::run_command("python3 -c \"import hashlib,os; "
                                    "print(hashlib.sha256(os.environb[b'QUOLL_ORACLE_ROOT'].decode('utf-8','replace').encode()).hexdigest()[:16] + '.json', end='')\"")
        .output;
}

// Writes one entry as JSON by hand, leaving out the key named by skip_key, so a test can make an
// entry the real writer would not produce. The path goes in unescaped: it must hold no quote or
// backslash.
std::string entry_json(const std::string& path, const std::string& skip_key = {})
{
    std::string json = "{";
    auto add = [&](const std::string& key, const std::string& value) {
        if (key == skip_key)
            return;
        // A size of 1 means that only the opening brace is there. Testing the size rather than the
        // key keeps the commas right even when the first key is the one left out.
        if (json.size() > 1)
            json += ",";
        json += "\"" + key + "\":" + value;
    };
    add("path", "\"" + path + "\"");
    add("len", "10");
    add("modified_secs", "1700000000");
    add("modified_nanos", "5");
    add("id", "\"i\"");
    add("name", "\"n\"");
    add("protocol", "\"http\"");
    add("method", "\"GET\"");
    // The case of a three-text reference searches for this value and replaces its 11 characters,
    // so the two must change together.
    add("refs", "[[\"r\",\"l\"]]");
    return json + "}";
}

}

TEST_F(ScanCacheFile, IsNamedAfterPythonsSha256OfTheRootText)
{
    // The first two differ only by a trailing separator, which counts in the hash. The last ends
    // in two bytes that are never valid UTF-8; they are replaced before hashing, while the two
    // bytes of the one before it are a valid character and stay.
    const std::string roots[] = { "/tmp/ws", "/tmp/ws/", "relative/ws", "/tmp/w\xC3\xA9", "/tmp/w\xFF\xFE" };
    for (const auto& root : roots) {
        SCOPED_TRACE(root);
        auto path = scan_cache::cache_path(root);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->parent_path(), cache_folder());
        EXPECT_EQ(path->filename().string(), python_name(root));
    }
    // Both variables have to go: without XDG_DATA_HOME, the data folder is still found through
    // HOME.
    quoll::test::EnvironmentVariables none;
    none.set("XDG_DATA_HOME", std::nullopt);
    none.set("HOME", std::nullopt);
    EXPECT_FALSE(scan_cache::cache_path("/tmp/ws")) << "no data directory, no cache file";
}

TEST_F(ScanCacheFile, LoadsOnlyAWholeVersionOneFileOfThisRoot)
{
    const std::string root = (m_scratch.path() / "ws").string();
    // The expected value is a number of entries, because load answers a file it refuses with an
    // empty list and not with an error.
    struct Case {
        const char* name;
        std::string json;
        size_t expected;
    };
    // One bad entry costs the whole file: the entry lacking modified_nanos follows a sound one,
    // yet 0 is expected and not 1. Unknown keys and white space are no fault, and the root must
    // match as text, so "ws/" is not "ws".
    const Case cases[] = {
        { "sound, with a key of another version", R"({"version":1,"extra":true,"root":")" + root + R"(","entries":[)" + entry_json("/a") + "]}", 1 },
        { "version 2", R"({"version":2,"root":")" + root + R"(","entries":[)" + entry_json("/a") + "]}", 0 },
        { "root with a trailing separator", R"({"version":1,"root":")" + root + R"(/","entries":[)" + entry_json("/a") + "]}", 0 },
        { "an entry without modified_nanos", R"({"version":1,"root":")" + root + R"(","entries":[)" + entry_json("/a") + "," + entry_json("/b", "modified_nanos") + "]}", 0 },
        { "a key twice", R"({"version":1,"version":1,"root":")" + root + R"(","entries":[]})", 0 },
        { "a reference of three texts", R"({"version":1,"root":")" + root + R"(","entries":[)" + entry_json("/a").replace(entry_json("/a").find("[[\"r\""), 11, "[[\"r\",\"l\",\"x\"]]") + "]}", 0 },
        { "not JSON", "{", 0 },
        { "indented JSON is fine", "{\n  \"version\": 1,\n  \"root\": \"" + root + "\",\n  \"entries\": [\n" + entry_json("/a") + "\n  ]\n}", 1 },
    };
    auto path = scan_cache::cache_path(root);
    ASSERT_TRUE(path);
    fs::create_directories(path->parent_path());
    // Each case overwrites the same file under the same root, so load must go by the text now on
    // disk and not by an earlier answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scratch folder's write takes a path relative to itself, while cache_path gives a
        // full one.
        m_scratch.write(fs::relative(*path, m_scratch.path()), c.json);
        EXPECT_EQ(scan_cache::load(root).size(), c.expected);
    }
}

TEST_F(ScanCacheFile, SavesCompactJsonOfAtMostTwentyThousandEntries)
{
    const fs::path root = m_scratch.path() / "ws";
    // The time is 1.5 seconds before the epoch: whole seconds round down to -2 and the nanoseconds
    // count forward from there. The label holds a non-ASCII character to show how such text is
    // written.
    CachedScan scan { { "id", "Name", "http", "GET" }, { { "ref", "Name \xC2\xB7 variable k" } }, { -2, 500'000'000 }, 42 };
    // Nothing has made the cache folder at this point, so save has to create it.
    scan_cache::save(root, { scan_cache::make_entry("/w/a.request.yaml", scan) });
    auto path = scan_cache::cache_path(root);
    ASSERT_TRUE(path);
    // Compared byte for byte, which fixes the order of the keys, the lack of white space and the
    // middle dot written as itself. The literal is split around that dot because a raw string does
    // not process \x escapes.
    EXPECT_EQ(quoll::test::read_file_text(*path),
        R"({"version":1,"root":")" + root.string() + R"(","entries":[{"path":"/w/a.request.yaml","len":42,"modified_secs":-2,)"
            R"("modified_nanos":500000000,"id":"id","name":"Name","protocol":"http","method":"GET","refs":[["ref","Name )"
            "\xC2\xB7"
            R"( variable k"]]}]})");

    std::vector<scan_cache::Entry> many;
    // Running up to and including the limit makes one entry too many: 20,001 of them, numbered 0
    // to 20000. The last one must be gone after the round trip, which leaves "/w/19999" at the
    // end.
    for (size_t i = 0; i <= scan_cache::MAX_CACHE_FILE_ENTRIES; ++i)
        many.push_back(scan_cache::make_entry("/w/" + std::to_string(i), scan));
    scan_cache::save(root, many);
    auto loaded = scan_cache::load(root);
    // The number is written out instead of using the constant, so a change of the limit shows up
    // here.
    ASSERT_EQ(loaded.size(), 20'000u);
    EXPECT_EQ(loaded.back().path, "/w/19999");
    EXPECT_EQ(scan_cache::cached_scan_of(loaded.front()), scan);
}

// How many of the expected records the loaded lists give, each path looked up
// list after list as the in-memory cache takes them: the first list holding
// it wins.
static size_t first_of_each(const std::vector<quoll::store::PendingScans>& lists, const std::vector<std::pair<std::string, CachedScan>>& expected)
{
    // A path that no list holds fails the test here, but a record that differs is merely not
    // counted. Callers must therefore compare the result with the number of expected records.
    size_t matching = 0;
    for (const auto& [path, scan] : expected) {
        std::shared_ptr<const CachedScan> found;
        for (const auto& list : lists)
            if ((found = list.find(path)))
                break;
        EXPECT_TRUE(found) << path;
        if (found && *found == scan)
            ++matching;
    }
    return matching;
}

// Loading cuts a large file into pieces and reads them on the pool: whatever
// the cut, the records are those of the whole file read at once.
TEST_F(ScanCacheFile, LoadsTheSameRecordsWhereverTheFileIsCut)
{
    const std::string root = (m_scratch.path() / "ws").string();
    // Text made by the real writer is in its compact form, the starting point for the cases below,
    // which then damage or rearrange it.
    auto rendered = [&](std::vector<scan_cache::Entry> entries, uint32_t version = 1) {
        return scan_cache::render_cache_file({ version, root, std::move(entries) });
    };
    // The fixed length matters: len_moved_last looks for the 9 characters of "len":10, in the
    // rendered text.
    auto entry = [](std::string path, std::string name, std::vector<std::vector<std::string>> refs = { { "r", "l" } }) {
        scan_cache::Entry out;
        out.path = std::move(path);
        out.len = 10;
        out.modified_secs = 1'700'000'000;
        out.modified_nanos = 5;
        out.id = "0b9c6a38-6b7e-4f53-9a43-3c1a3c0a7d21";
        out.name = std::move(name);
        out.protocol = "http";
        out.method = "GET";
        out.refs = std::move(refs);
        return out;
    };
    // The bytes that separate two entries in the writer's form. Inside a JSON string the quotes
    // are escaped, so the rendered text holds this exact sequence only between entries, even where
    // a name or path contains it.
    const std::string boundary = R"(},{"path":")";
    // A billion nanoseconds carry one second past the largest int64, so this entry has no scan. It
    // still loads as an entry, which makes the number listed and the number of usable records
    // differ.
    scan_cache::Entry overflowing = entry("/w/late.request.yaml", "late");
    overflowing.modified_secs = std::numeric_limits<int64_t>::max();
    overflowing.modified_nanos = 1'000'000'000;
    std::vector<scan_cache::Entry> tricky = {
        entry("/w/" + boundary + ".request.yaml", "a name holding " + boundary + " and \\" + boundary),
        entry("/w/b.request.yaml", "\"quoted\" \\ \t\n\x01 \xE2\x82\xAC \xF0\x9F\x90\xA8", { { "x", "y" }, { boundary, "\"" } }),
        entry("/w/c.request.yaml", "", {}),
        overflowing,
        entry("/w/d.request.yaml", "last"),
    };
    std::string sound = rendered(tricky);
    // Moves the last entry's length to just before its references. The JSON means the same, but
    // the order of keys is no longer the writer's.
    auto len_moved_last = [](std::string text) {
        text.erase(text.rfind("\"len\":10,"), 9);
        return text.insert(text.rfind("\"refs\""), "\"len\":10,");
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // No result is written down here: loading the text whole says what each cut must give,
    // refusals included. In the case of a boundary outside a string, the inserted text brings a
    // closing brace too many, so the text looks like entries at the cut but is not valid JSON.
    const Case cases[] = {
        { "names and references holding the boundary, escapes, unicode", sound },
        { "no entries", rendered({}) },
        { "one entry", rendered({ entry("/w/one.request.yaml", "one") }) },
        { "a path listed twice", rendered({ entry("/w/twice.request.yaml", "first"), entry("/w/b.request.yaml", "b"), entry("/w/twice.request.yaml", "second") }) },
        { "white space between entries", std::string(sound).replace(sound.find(boundary), 2, "}, ") },
        { "keys of one entry in another order", len_moved_last(sound) },
        { "a reference of one text", rendered({ entry("/w/a.request.yaml", "a"), entry("/w/b.request.yaml", "b", { { "r" } }) }) },
        { "version 2", rendered(tricky, 2) },
        { "another root", std::string(sound).replace(sound.find(root), root.size(), root + "/") },
        { "cut short", sound.substr(0, sound.size() - 3) },
        { "a boundary outside a string", std::string(sound).replace(sound.rfind(boundary), 0, boundary + "/w/x\"}") },
        { "a comma after the last entry", std::string(sound).insert(sound.size() - 2, ",") },
    };
    auto path = scan_cache::cache_path(root);
    ASSERT_TRUE(path);
    fs::create_directories(path->parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_scratch.write(fs::relative(*path, m_scratch.path()), c.text);
        auto whole = scan_cache::load(root);
        // Built with the rule first_of_each applies, that the first entry of a path wins. With one
        // path listed twice among three entries, whole holds 3, representable is 3 and expected
        // has 2.
        std::vector<std::pair<std::string, CachedScan>> expected; // the first entry of each path
        size_t representable = 0;
        for (const auto& loaded : whole) {
            auto scan = scan_cache::cached_scan_of(loaded);
            if (!scan)
                continue;
            ++representable;
            if (std::ranges::find(expected, loaded.path, &std::pair<std::string, CachedScan>::first) == expected.end())
                expected.emplace_back(loaded.path, *scan);
        }
        // One byte asks for as many pieces as possible and the text's own size for as few; 150 and
        // 400 lie between, so cuts fall at different entries.
        for (size_t piece_bytes : { size_t { 1 }, size_t { 150 }, size_t { 400 }, c.text.size() }) {
            SCOPED_TRACE(piece_bytes);
            auto cut = scan_cache::scans_from_text(c.text, root, piece_bytes);
            // The number listed counts what the file holds, including entries whose time cannot be
            // represented, so it is compared with the whole load and not with the expected
            // records.
            EXPECT_EQ(cut.listed, whole.size());
            EXPECT_EQ(first_of_each(cut.scans, expected), expected.size());
            size_t total = 0;
            for (const auto& list : cut.scans)
                total += list.size();
            // A range and not one number, because how many repeats of a path survive may depend on
            // the cut. For the path listed twice, 2 or 3 records are both right.
            EXPECT_GE(total, expected.size());
            EXPECT_LE(total, representable) << "nothing else";
        }
        EXPECT_EQ(scan_cache::load_scans(root).listed, whole.size());
    }
    // The loop left its last damaged text on disk. This also guards the comparisons above: if each
    // load were refused, they would all agree on zero.
    m_scratch.write(fs::relative(*path, m_scratch.path()), sound);
    EXPECT_EQ(scan_cache::load(root).size(), tricky.size()) << "the sound file loads whole";
    size_t sound_records = 0;
    for (const auto& list : scan_cache::scans_from_text(sound, root, 1).scans)
        sound_records += list.size();
    EXPECT_EQ(sound_records, tricky.size() - 1) << "only the overflowing time is dropped";
    // A file large enough to be read in ranges and pieces on the pool.
    std::vector<scan_cache::Entry> many;
    // The round's number is added to each path, so all 2,000 are distinct: 400 rounds of the five
    // tricky entries. One in five has the overflowing time, which leaves 1,600 expected records.
    for (size_t i = 0; many.size() < 2000; ++i)
        for (auto one : tricky) {
            one.path += std::to_string(i);
            many.push_back(std::move(one));
        }
    std::string large = rendered(many);
    ASSERT_GT(large.size(), 256u * 1024) << "more than a few pieces";
    m_scratch.write(fs::relative(*path, m_scratch.path()), large);
    auto pieces = scan_cache::load_scans(root);
    // Proves that the file really was read in pieces; otherwise the checks below would say nothing
    // about putting them together.
    EXPECT_GT(pieces.scans.size(), 4u);
    EXPECT_EQ(pieces.listed, many.size());
    std::vector<std::pair<std::string, CachedScan>> many_expected;
    for (const auto& one : many)
        if (auto scan = scan_cache::cached_scan_of(one))
            many_expected.emplace_back(one.path, *scan);
    EXPECT_EQ(first_of_each(pieces.scans, many_expected), many_expected.size()) << "all read";

    auto cut = scan_cache::cut_canonical_cache_file(sound, 1);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->pieces.size(), tricky.size()) << "one piece per entry, the boundaries inside strings left alone";
    for (size_t i = 0; i < tricky.size(); ++i) {
        // Each piece has to parse by itself into exactly its own entry. Entries are compared here
        // and not scans, so the one with the overflowing time is checked too.
        auto piece = scan_cache::parse_canonical_entries(cut->pieces[i]);
        ASSERT_TRUE(piece) << "the writer's form takes the quick path: " << cut->pieces[i];
        EXPECT_EQ(*piece, std::vector { tricky[i] });
    }
}

TEST(ScanCacheTime, ReadsBackWhatWasStoredAndCarriesWholeSeconds)
{
    struct Case {
        const char* name;
        int64_t seconds;
        uint32_t nanoseconds;
        std::optional<FileTime> expected;
    };
    // Nanoseconds of a second or more carry over: 3 s and 1,500,000,000 ns become 4 s and
    // 500,000,000 ns. At the largest second, 999,999,999 ns still fit and one more does not, which
    // gives no scan rather than a wrapped time.
    const Case cases[] = {
        { "1.5 s before the epoch", -2, 500'000'000, FileTime { -2, 500'000'000 } },
        { "exact second before the epoch", -1, 0, FileTime { -1, 0 } },
        { "nanoseconds past a second carry", 3, 1'500'000'000, FileTime { 4, 500'000'000 } },
        { "carry at the end of time overflows", std::numeric_limits<int64_t>::max(), 1'000'000'000, std::nullopt },
        { "end of time itself", std::numeric_limits<int64_t>::max(), 999'999'999, FileTime { std::numeric_limits<int64_t>::max(), 999'999'999 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scan_cache::Entry entry;
        entry.modified_secs = c.seconds;
        entry.modified_nanos = c.nanoseconds;
        auto scan = scan_cache::cached_scan_of(entry);
        // Has to be an ASSERT: it ends the test on a mismatch, so the expected time is read below
        // only when there is one.
        ASSERT_EQ(scan.has_value(), c.expected.has_value());
        if (scan) {
            EXPECT_EQ(scan->modified, *c.expected);
        }
    }
}

TEST(ScanCacheKeys, ComparePathsComponentByComponent)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Repeated and trailing separators and inner "." components drop out of the comparison. A ".."
    // is kept and not resolved, and letter case counts.
    const Case cases[] = {
        { "/w/a.request.yaml", "/w//a.request.yaml", true },
        { "/w/sub/", "/w/sub", true },
        { "/w/./sub", "/w/sub", true },
        { "./w", "w", false }, // a leading "." is kept
        { "/w/../w/sub", "/w/sub", false },
        { "/W/sub", "/w/sub", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Only the equality of two keys is checked, so the form of the key itself may change.
        EXPECT_EQ(quoll::store::comparable_path(c.a) == quoll::store::comparable_path(c.b), c.same);
    }
}

TEST(ScanCacheKeys, EverySpellingOfAPathFindsItsEntry)
{
    CachedScan scan { { "id", "n", "http", "GET" }, {}, { 1, 2 }, 3 };
    quoll::store::store_cached_scan("/spell/a/b.request.yaml", scan);
    // A folder and a file whose names begin with a dot, next to a real "." component: dropping the
    // component must not touch the names.
    quoll::store::store_cached_scan("/spell/.a/b./.c.request.yaml", scan);
    for (const char* spelling : {
             "/spell/a/b.request.yaml",
             "/spell//a/b.request.yaml",
             "/spell/a/./b.request.yaml",
             "/spell/./a/b.request.yaml/.",
             "/spell/a/b.request.yaml/",
             "//spell/a/b.request.yaml",
             "/spell/.a/b./.c.request.yaml",
             "/spell/.a/./b./.c.request.yaml/",
         }) {
        SCOPED_TRACE(spelling);
        EXPECT_TRUE(quoll::store::find_cached_scan(spelling, 3, { 1, 2 }));
    }
    // Size and time are those stored, so only the path can cause the miss. The last two differ
    // from a stored path by one dot within a name.
    for (const char* other : { "/spell/a/b.request.yaml/..", "/spell/a/.b.request.yaml", "/spell/a./b.request.yaml" }) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(quoll::store::find_cached_scan(other, 3, { 1, 2 }));
    }
}

TEST(ScanCacheMemory, ForgetsAnEntryAndEmptiesWhenOvergrown)
{
    CachedScan scan { { "id", "n", "http", "GET" }, {}, { 1, 2 }, 3 };
    quoll::store::store_cached_scan("/forget/me.request.yaml", scan);
    // A hit needs the path, the size and the full time to agree. The lookups that follow change
    // one of them at a time.
    EXPECT_TRUE(quoll::store::find_cached_scan("/forget//me.request.yaml", 3, { 1, 2 }));
    EXPECT_FALSE(quoll::store::find_cached_scan("/forget/me.request.yaml", 4, { 1, 2 })) << "size differs";
    EXPECT_FALSE(quoll::store::find_cached_scan("/forget/me.request.yaml", 3, { 1, 3 })) << "nanoseconds differ";
    // Forgetting goes by the same keys as lookup, so another spelling removes the entry stored
    // under the plain one.
    quoll::store::forget_cached("/forget/./me.request.yaml");
    EXPECT_FALSE(quoll::store::find_cached_scan("/forget/me.request.yaml", 3, { 1, 2 }));

    // Starts from the present size because earlier tests may have left entries behind. With s
    // entries held, the loop adds MAX - s + 1 new paths and so ends one past the limit.
    for (size_t i = quoll::store::scan_cache_size_for_testing(); i <= quoll::store::MAX_SCAN_CACHE_ENTRIES; ++i)
        quoll::store::store_cached_scan("/overgrown/" + std::to_string(i), scan);
    // Going over the limit empties the table completely instead of dropping just the surplus.
    quoll::store::bound_scan_cache();
    EXPECT_EQ(quoll::store::scan_cache_size_for_testing(), 0u);
}

// The cache file's own reader and writer agree with the record codec.
TEST(ScanCacheJson, WritesTheCodecsBytesAndReadsWhatTheCodecReads)
{
    // Values chosen for the edges of the format: a quote, a backslash and control characters that
    // need escaping, a DEL byte, the largest length and the smallest second.
    scan_cache::CacheFile file { 1, "/w/r\xC3\xA9\"\\", {} };
    scan_cache::Entry entry;
    entry.path = "/w/a\tb\nc\x01\x1F\x7F.request.yaml";
    entry.len = std::numeric_limits<uint64_t>::max();
    entry.modified_secs = std::numeric_limits<int64_t>::min();
    entry.modified_nanos = 999'999'999;
    entry.id = "\b\f\r";
    entry.name = "\xE2\x82\xAC, \x7F and \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9: more than a word of text";
    // Lists of two, no and one text: the file layer carries references of any length, though a
    // scan's reference has a text and a label.
    entry.refs = { { "a", "b" }, {}, { "c" } };
    file.entries = { entry, scan_cache::Entry {} };
    EXPECT_EQ(scan_cache::render_cache_file(file), quoll::codec::to_json_compact(file));
    EXPECT_EQ(scan_cache::render_cache_file({}), quoll::codec::to_json_compact(scan_cache::CacheFile {}));
    // Large files are rendered in pieces at once: joined, they are still the
    // codec's bytes, a piece's first entry after a comma like any other.
    scan_cache::CacheFile large { 1, "/w", {} };
    // Each seventh entry, from the first on, is a default one, so entry sizes vary and the pieces
    // do not all begin with the same kind of entry.
    for (size_t i = 0; i < 2'500; ++i) {
        entry.path = "/w/" + std::to_string(i) + ".request.yaml";
        entry.len = i;
        large.entries.push_back(i % 7 == 0 ? scan_cache::Entry {} : entry);
    }
    EXPECT_EQ(scan_cache::render_cache_file(large), quoll::codec::to_json_compact(large));

    const std::string whole = quoll::codec::to_json_compact(file);
    // No expected result stands beside these texts: the codec decides. Several probe a limit by
    // one, such as 4294967295 and 4294967296 for 32 bits, or 9223372036854775808, just past the
    // largest int64.
    const std::string texts[] = {
        whole,
        R"({"root":"r","entries":[],"version":1})",
        R"({"version":1,"root":"r","entries":[],"more":{"nested":[1,{"a":null}],"x":true}})",
        R"({"version":1,"root":"r","entries":[{"x":[],"path":"p","len":1,"modified_secs":-5,"modified_nanos":2,"id":"i","name":"n","protocol":"h","method":"m","refs":[]}]})",
        R"({"version":1,"root":"r"})",
        R"({"version":1,"root":"r","entries":[],"root":"s"})",
        R"({"version":-1,"root":"r","entries":[]})",
        R"({"version":4294967296,"root":"r","entries":[]})",
        R"({"version":1.5,"root":"r","entries":[]})",
        R"({"version":"1","root":"r","entries":[]})",
        R"({"version":1,"root":null,"entries":[]})",
        R"({"version":1,"root":"r","entries":{}})",
        R"({"version":1,"root":"r","entries":[{"path":"p"}]})",
        R"({"version":1,"root":"r","entries":[{"path":"p","len":-1,"modified_secs":0,"modified_nanos":0,"id":"i","name":"n","protocol":"h","method":"m","refs":[]}]})",
        R"({"version":1,"root":"r","entries":[{"path":"p","len":1,"modified_secs":9223372036854775808,"modified_nanos":0,"id":"i","name":"n","protocol":"h","method":"m","refs":[]}]})",
        R"({"version":1,"root":"r","entries":[{"path":"p","len":1,"modified_secs":0,"modified_nanos":0,"id":"i","name":"n","protocol":"h","method":"m","refs":[[1]]}]})",
        R"({"version":1,"root":"r","entries":[{"path":"p","len":1,"modified_secs":0,"modified_nanos":0,"id":"i","name":"n","protocol":"h","method":"m","refs":["a"]}]})",
        R"([1])",
        R"(1)",
        // The writer's own form, with what only the general reader takes or
        // what both refuse.
        R"({"version":1,"root":"r\u00e9\/\u0041","entries":[]})",
        R"({"version":1,"root":"r","entries":[]} )",
        R"({"version":01,"root":"r","entries":[]})",
        R"({"version":1e0,"root":"r","entries":[]})",
        R"({"version":1,"root":"r","entries":[{"path":"p","len":18446744073709551616,"modified_secs":0,"modified_nanos":0,"id":"i","name":"n","protocol":"h","method":"m","refs":[]}]})",
        R"({"version":1,"root":"r","entries":[{"path":"p","len":18446744073709551615,"modified_secs":-9223372036854775809,"modified_nanos":0,"id":"i","name":"n","protocol":"h","method":"m","refs":[]}]})",
        R"({"version":1,"root":"r","entries":[{"path":"p","len":1,"modified_secs":-0,"modified_nanos":4294967296,"id":"i","name":"n","protocol":"h","method":"m","refs":[]}]})",
        R"({"version":1,"root":"r","entries":[{"path":"p","len":1,"modified_secs":-0,"modified_nanos":4294967295,"id":"i","name":"n","protocol":"h","method":"m","refs":[[],["a"],["b","c","\u001F"]]}]})",
        "{\"version\":1,\"root\":\"r\xC3\",\"entries\":[]}",
        "{\"version\":1,\"root\":\"r\x01\",\"entries\":[]}",
        "{\"version\":1,\"root\":\"a long root, then \x1F\",\"entries\":[]}",
        R"({"version":1,"root":"r\x","entries":[]})",
        R"({"version":1,"root":"r","entries":[{"path":"p","len":1,"modified_secs":0,"modified_nanos":0,"id":"i","name":"n","protocol":"h","method":"m","refs":[]},]})",
        R"({"version":1,"root":"r","entries":[]} x)",
        "",
    };
    // Without this check the quick reader could refuse everything and the loop below would still
    // pass, as it compares only what that reader accepts.
    auto canonical = scan_cache::parse_canonical_cache_file(whole);
    ASSERT_TRUE(canonical) << "the writer's output takes the quick path";
    EXPECT_EQ(canonical->entries, file.entries);
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto codec_read = quoll::codec::from_json_text<scan_cache::CacheFile>(text);
        // A one-way rule: the quick reader may decline a text the codec takes, but what it accepts
        // must be accepted by the codec too, with equal content.
        if (auto quick = scan_cache::parse_canonical_cache_file(text)) {
            ASSERT_TRUE(codec_read) << "the quick reader takes only what the codec takes";
            EXPECT_EQ(quick->version, codec_read->version);
            EXPECT_EQ(quick->root, codec_read->root);
            EXPECT_EQ(quick->entries, codec_read->entries);
        }
        // The full reader is held to more than the quick one: it must accept and refuse exactly
        // the same texts as the codec.
        auto ours = scan_cache::parse_cache_file(text);
        auto codec = quoll::codec::from_json_text<scan_cache::CacheFile>(text);
        ASSERT_EQ(ours.has_value(), codec.has_value()) << (codec ? "" : codec.error().message());
        if (ours) {
            EXPECT_EQ(ours->version, codec->version);
            EXPECT_EQ(ours->root, codec->root);
            EXPECT_EQ(ours->entries, codec->entries);
        }
    }
}
