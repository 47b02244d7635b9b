/*
 * Runs scan_dir over folders built on disk and checks the resulting tree, its order, settings,
 * labelled references and errors. Most tests fill a TempFolder, scan it and compare rendered lines
 * or single nodes. Caching is watched through two numbers: the miss counter passed to a scan, and
 * request_file_reads, a running total that is compared before and after. Links, very deep trees
 * and the number of threads get tests of their own, since the walk must end and give the same tree
 * in each case. The last two tests take the directory listing and the order key alone.
 */
#include "store/scan/scan.h"

#include "codec/codec.h"
#include "store/scratch_folder.h"
#include "store/scan/scan_internal.h"
#include "store/workspace_fixture.h"
#include "util/work_pool.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using quoll::store::FolderNode;
using quoll::store::FolderRole;
using quoll::store::RequestNode;
using quoll::store::scan_dir;
using quoll::test::rendered;
using quoll::test::request_yaml;
using quoll::test::TempFolder;

namespace {

// Uses EXPECT because gtest's ASSERT returns without a value and cannot stand in a function that
// has one. A failed scan is recorded and an empty folder returned, so callers that index the nodes
// should check their number first.
quoll::store::ScannedFolder scan_ok(const fs::path& folder, std::atomic<uint64_t>& misses)
{
    auto scanned = scan_dir(folder, FolderRole::Root, misses);
    EXPECT_TRUE(scanned) << scanned.error().message();
    return scanned ? std::move(*scanned) : quoll::store::ScannedFolder {};
}

quoll::store::ScannedFolder scan_ok(const fs::path& folder)
{
    // For tests that do not look at the misses; the count is dropped.
    std::atomic<uint64_t> misses { 0 };
    return scan_ok(folder, misses);
}

void set_modification_time(const fs::path& file, int64_t seconds, long nanoseconds)
{
    // The first element is the access time and the second the modification time; both get the same
    // value. With AT_SYMLINK_NOFOLLOW, a link would have its own time set and not its target's.
    timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}

TEST(ScanDir, OrdersFoldersFirstThenOrderFilePositionThenNameBytes)
{
    TempFolder root;
    // One folder bears a request file's suffix and must still come out as a folder. The one named
    // ".hidden" is left out of the tree, unlike the request file of that name below.
    for (const char* folder : { "zeta-folder", "alpha-folder", ".hidden", "x.request.yaml", "B", "a" })
        root.folder(folder);
    // "r2" twice counts at its first place; "ghost" names no child.
    root.write(".order.yaml", "- zeta-folder\n- r2\n- ghost\n- r1\n- r2\n- x.request.yaml\n");
    // Pairs of file stem and request name, chosen so that the two sort differently. Both "Same"
    // requests fall back to the file name, so same0 comes before same1 although it is written
    // later.
    const std::pair<const char*, const char*> requests[] = {
        { "r1", "Zulu" }, { "r2", "Yankee" }, { "f1", "alpha" }, { "f2", "Zeta" }, { "f3", "B" }, { "f4", "a" },
        { "f5", "abc" }, { "f6", "ab" }, { "same1", "Same" }, { "same0", "Same" }, { ".hidden", "Hidden" },
        { "", "Empty key" },
    };
    for (const auto& [stem, name] : requests)
        root.write(std::string(stem) + ".request.yaml", request_yaml(name));
    root.write("Get.Request.yaml", request_yaml("not a request: the suffix is case-sensitive"));
    root.write("notes.txt", "not a child");
    // Goes into the scanned folder's settings and adds no node.
    root.write("settings.yaml", "timeoutMs: 5\n");

    auto scanned = scan_ok(root.path());
    // The order file puts r2 at place 1 and r1 at place 3, hence Yankee before Zulu. The folder
    // x.request.yaml comes before B because it is listed by its whole name. Unlisted children
    // follow by bytes, capitals before small letters: "Zeta" before "a", and "ab" before "abc".
    const std::vector<std::string> expected = {
        "folder zeta-folder",
        "folder x.request.yaml",
        "folder B",
        "folder a",
        "folder alpha-folder",
        "request Yankee r2.request.yaml",
        "request Zulu r1.request.yaml",
        "request B f3.request.yaml",
        "request Empty key .request.yaml",
        "request Hidden .hidden.request.yaml",
        "request Same same0.request.yaml",
        "request Same same1.request.yaml",
        "request Zeta f2.request.yaml",
        "request a f4.request.yaml",
        "request ab f6.request.yaml",
        "request abc f5.request.yaml",
        "request alpha f1.request.yaml",
    };
    EXPECT_EQ(rendered(scanned.nodes), expected);
    EXPECT_EQ(scanned.settings.timeout_ms, 5u);
}

TEST(ScanDir, FillsRequestAndFolderNodes)
{
    TempFolder root;
    root.write("get-user.request.yaml", "id: u1\nname: Get user\nmethod: GET\n");
    root.write("get-user.examples.yaml", "[]\n");
    root.write("ws.request.yaml", "id: w1\nname: Socket\nprotocol: ws\nmethod: GET\n");
    root.folder("get-user-renamed.examples.yaml"); // an examples name of any kind counts
    root.write("get-user-renamed.request.yaml", "id: u2\nname: Renamed\nmethod: POST\n");
    root.write("api/settings.yaml", "headers:\n- key: X-A\n  value: '1'\nmaxRedirects: 3\n");

    auto scanned = scan_ok(root.path());
    // The indexes used below rest on the sorting: the folders api and
    // get-user-renamed.examples.yaml at 0 and 1, then the requests Get user, Renamed and Socket at
    // 2 to 4.
    ASSERT_EQ(scanned.nodes.size(), 5u);
    EXPECT_EQ(std::get<FolderNode>(scanned.nodes[1]).name, "get-user-renamed.examples.yaml");
    const auto& folder = std::get<FolderNode>(scanned.nodes[0]);
    // The whole JSON is compared so that defaults show as well: a header without an enabled key is
    // enabled, missing auth becomes inherit, and limits that are not set stay null.
    EXPECT_EQ(quoll::codec::to_json_compact(quoll::store::Node(folder)),
        R"({"type":"folder","name":"api","path":")" + (root.path() / "api").string()
            + R"(","variables":[],"auth":{"type":"inherit"},"headers":[{"key":"X-A","value":"1","enabled":true}],)"
              R"("preScript":"","postScript":"","timeoutMs":null,"followRedirects":null,"maxRedirects":3,"nodes":[]})");
    const auto& user = std::get<RequestNode>(scanned.nodes[2]);
    // The file of this request names no protocol, and the node says http.
    EXPECT_EQ(quoll::codec::to_json_compact(quoll::store::Node(user)),
        R"({"type":"request","id":"u1","name":"Get user","protocol":"http","method":"GET","path":")"
            + (root.path() / "get-user.request.yaml").string() + R"(","hasExamples":true})");
    EXPECT_TRUE(std::get<RequestNode>(scanned.nodes[3]).has_examples);
    EXPECT_EQ(std::get<RequestNode>(scanned.nodes[4]).protocol, "ws");

    // Renaming only the examples file turns the flag off at the next scan.
    fs::rename(root.path() / "get-user.examples.yaml", root.path() / "get-user2.examples.yaml");
    // The request file itself has not changed, so the flag must come from the folder's present
    // listing and not from what was remembered of the request.
    EXPECT_FALSE(std::get<RequestNode>(scan_ok(root.path()).nodes[2]).has_examples);
}

// Only the exact "<stem>.examples.yaml" counts, whatever names sort next to it.
TEST(ScanDir, FindsTheExamplesFileAmongNamesThatSortNextToIt)
{
    struct Case {
        const char* name;
        std::vector<std::string> others;
        bool expected;
    };
    // In byte order the names run a.examples, a.examples.yam, a.examples.yaml,
    // a.examples.yaml.bak, a.examples.yamm. The wanted one has close neighbours on both sides, so
    // a lookup that settles for a prefix or for the nearest name gives a wrong answer.
    const Case cases[] = {
        { "the file itself", { "a.examples.yaml" }, true },
        { "amid its neighbours", { "a.examples.yam", "a.examples.yaml", "a.examples.yaml.bak", "a.examples.yamm", "a.examples" }, true },
        { "neighbours only", { "a.examples.yam", "a.examples.yaml.bak", "a.examples.yamm", "a.examples", "a" }, false },
        { "another stem's file", { "ab.examples.yaml", "A.examples.yaml", ".examples.yaml" }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        root.write("a.request.yaml", "id: a\nname: A\nmethod: GET\n");
        for (const auto& other : c.others)
            root.write(other, "[]\n");
        auto scanned = scan_ok(root.path());
        // Also shows that none of the neighbouring files becomes a node.
        ASSERT_EQ(scanned.nodes.size(), 1u);
        EXPECT_EQ(std::get<RequestNode>(scanned.nodes[0]).has_examples, c.expected);
    }
}

TEST(ScanDir, ARequestFileThatDoesNotReadFailsTheWholeScan)
{
    struct Case {
        const char* name;
        const char* content;
        std::string expected_detail; // a prefix of the reader's message
    };
    // A repeated key is refused instead of letting the last one win. A bare document marker gets
    // as far as the check for fields, so it is reported as a missing id.
    const Case cases[] = {
        { "no id", "name: x\nmethod: GET\n", "missing field `id`" },
        { "no method", "id: a\nname: x\n", "missing field `method`" },
        { "only a document marker", "---\n", "missing field `id`" },
        { "key twice", "id: a\nid: b\nname: x\nmethod: GET\n", "duplicate field `id`" },
        { "not a mapping", "- a\n", "invalid type: sequence, expected struct RequestMeta" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        // A sound request beside the bad one, two folders down: the error has to come up through
        // both levels, and no partial tree is returned in its place.
        root.write("deep/er/fine.request.yaml", request_yaml("fine"));
        auto bad = root.write("deep/er/bad.request.yaml", c.content);
        std::atomic<uint64_t> misses { 0 };
        auto scanned = scan_dir(root.path(), FolderRole::Root, misses);
        ASSERT_FALSE(scanned);
        EXPECT_EQ(scanned.error().code, quoll::store::StoreError::Code::YamlParse);
        // The error names the file at fault by its full path, not the folder that was scanned.
        EXPECT_EQ(scanned.error().path, bad.string());
        EXPECT_TRUE(scanned.error().read.message().starts_with(c.expected_detail)) << scanned.error().read.message();
    }

    TempFolder root;
    // Kept out of the table because only the error code is checked here and not the reader's
    // message.
    root.write("empty.request.yaml", "");
    std::atomic<uint64_t> misses { 0 };
    auto scanned = scan_dir(root.path(), FolderRole::Root, misses);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().code, quoll::store::StoreError::Code::YamlParse) << "an empty file is no document";
}

TEST(ScanDir, AFolderThatCannotBeListedIsAnIoErrorNamingIt)
{
    TempFolder root;
    std::atomic<uint64_t> misses { 0 };
    // The missing folder is the scanned root itself: the result is an error with its path and not
    // an empty tree.
    auto scanned = scan_dir(root.path() / "gone", FolderRole::Root, misses);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().code, quoll::store::StoreError::Code::Io);
    EXPECT_EQ(scanned.error().path, (root.path() / "gone").string());
}

TEST(ScanDir, GathersLabelledReferencesInListingOrderEachFolderAfterItsContents)
{
    TempFolder root;
    // Two references in one request: the variable's comes first and then the one from the auth,
    // whose token text is empty while tokenRef holds the reference.
    root.write("b.request.yaml", request_yaml("Req B",
        "variables:\n- key: token\n  secret: true\n  reference: ref-b\nauth:\n  type: bearer\n  token: ''\n  tokenRef: ref-bearer\n"));
    root.write("a/inner.request.yaml", request_yaml("Inner", "variables:\n- key: k\n  secret: true\n  reference: ref-inner\n"));
    root.write("a/settings.yaml", "variables:\n- key: s\n  secret: true\n  reference: ref-settings\n");
    // The variable is sound, but the unknown auth type costs the request its references: ref-lost
    // is missing from the expected list, while the request keeps its place in the tree.
    root.write("c.request.yaml", request_yaml("Bad auth", "auth:\n  type: kerberos\nvariables:\n- key: v\n  secret: true\n  reference: ref-lost\n"));

    auto scanned = scan_ok(root.path());
    // Folders come before requests, so the contents of a lead, followed by the settings of a, and
    // only then the requests of the root.
    const quoll::store::LabeledRefs expected = {
        { "ref-inner", "Inner \xC2\xB7 variable k" },
        { "ref-settings", "a settings \xC2\xB7 variable s" },
        { "ref-b", "Req B \xC2\xB7 variable token" },
        { "ref-bearer", "Req B \xC2\xB7 Bearer token" },
    };
    EXPECT_EQ(scanned.refs, expected);
    // The four lines are the folder a, its request Inner, and the root's two requests.
    EXPECT_EQ(rendered(scanned.nodes).size(), 4u) << "a request whose auth does not parse is still shown";
}

TEST(ScanDir, ReadsAChangedFileAgainAndAnUnchangedOneNever)
{
    TempFolder root;
    auto file = root.write("one.request.yaml", request_yaml("One"));
    root.write("two.request.yaml", request_yaml("Two"));
    std::atomic<uint64_t> first { 0 };
    scan_ok(root.path(), first);
    EXPECT_EQ(first.load(), 2u);

    // The running total also includes reads made by earlier tests, so only its growth from here on
    // means anything.
    uint64_t reads = quoll::store::request_file_reads();
    std::atomic<uint64_t> second { 0 };
    scan_ok(root.path(), second);
    EXPECT_EQ(second.load(), 0u);
    EXPECT_EQ(quoll::store::request_file_reads(), reads);

    // Same content and size, new time: read again and counted once.
    set_modification_time(file, 1'600'000'000, 123);
    std::atomic<uint64_t> third { 0 };
    // The content and size are as before, so the time alone causes the read. The other file stays
    // cached, which is why the count is 1 and not 2.
    scan_ok(root.path(), third);
    EXPECT_EQ(third.load(), 1u);
    EXPECT_EQ(quoll::store::request_file_reads(), reads + 1);
    std::atomic<uint64_t> fourth { 0 };
    // The read before this one must have stored the new time; otherwise the file would count as
    // changed at each later scan.
    scan_ok(root.path(), fourth);
    EXPECT_EQ(fourth.load(), 0u);
}

// Paths joined to a root in its plain form are taken as cache keys as they
// stand; any other spelling of the root must still find the same entries.
TEST(ScanDir, EverySpellingOfTheRootFindsTheSameCachedReads)
{
    TempFolder root;
    root.write("a/one.request.yaml", request_yaml("One"));
    // A file name with a leading dot, which must not be mistaken for a "." component when the root
    // is spelled with one at its end.
    root.write(".dotted.request.yaml", request_yaml("Dotted"));
    root.write("b/c/two.request.yaml", request_yaml("Two"));
    std::atomic<uint64_t> first { 0 };
    auto plain = scan_ok(root.path(), first);
    EXPECT_EQ(first.load(), 3u);
    const std::string text = root.path().native();
    // Doubled, trailing and leading separators and "." components: different texts for the same
    // folder.
    for (const std::string& spelling : { text + "/", text + "//", text + "/./", text + "/.", "/" + text }) {
        SCOPED_TRACE(spelling);
        uint64_t reads = quoll::store::request_file_reads();
        std::atomic<uint64_t> misses { 0 };
        auto again = scan_ok(spelling, misses);
        // Both numbers are checked: no miss is reported, and no file is quietly read without being
        // counted as one.
        EXPECT_EQ(misses.load(), 0u);
        EXPECT_EQ(quoll::store::request_file_reads(), reads);
        EXPECT_EQ(rendered(again.nodes).size(), rendered(plain.nodes).size());
    }
}

TEST(ScanDir, SymbolicLinks)
{
    // A separate scratch folder, so whatever links into it leads outside the scanned tree.
    TempFolder elsewhere;
    elsewhere.write("target.request.yaml", request_yaml("Linked"));
    elsewhere.write("shared/inside.request.yaml", request_yaml("Inside"));

    TempFolder root;
    // The hidden folder adds no node of its own but lies inside the root, which is what makes the
    // link to its file acceptable.
    root.write(".kept/target.request.yaml", request_yaml("Linked"));
    fs::create_symlink(elsewhere.path() / "shared", root.path() / "linked-folder");
    fs::create_symlink(root.path() / ".kept" / "target.request.yaml", root.path() / "link.request.yaml");

    std::atomic<uint64_t> misses { 0 };
    auto scanned = scan_ok(root.path(), misses);
    // The folder link leads outside the scanned tree and is not followed.
    const std::vector<std::string> expected = {
        "request Linked link.request.yaml",
    };
    EXPECT_EQ(rendered(scanned.nodes), expected);
    EXPECT_EQ(misses.load(), 0u) << "a link to a request file is never counted";

    // A link to a request file is read at every scan, never counted.
    uint64_t reads = quoll::store::request_file_reads();
    std::atomic<uint64_t> again { 0 };
    scan_ok(root.path(), again);
    EXPECT_EQ(again.load(), 0u);
    // Exactly one read, that of the link. The target in the hidden folder is not scanned in its
    // own right and adds none.
    EXPECT_EQ(quoll::store::request_file_reads(), reads + 1);

    fs::create_symlink(root.path() / "nowhere", root.path() / "dangling.request.yaml");
    std::atomic<uint64_t> last { 0 };
    auto failed = scan_dir(root.path(), FolderRole::Root, last);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, quoll::store::StoreError::Code::Io);
    // The error names the link and not the missing target.
    EXPECT_EQ(failed.error().path, (root.path() / "dangling.request.yaml").string());
    // Left in place, it would make the scans below fail for the wrong reason.
    fs::remove(root.path() / "dangling.request.yaml");

    // A link to a file outside the scanned tree is never read: the scan fails
    // naming the link, with nothing of the file it leads to.
    struct Case {
        const char* name;
        fs::path link;
    };
    // Both links lead to the same outside file. Settings are covered as well as requests, because
    // a folder's settings are read along with it.
    const Case cases[] = {
        { "a request file", root.path() / "out.request.yaml" },
        { "a folder's settings", root.path() / "api" / "settings.yaml" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the api folder for the second case; the first case's parent is the root, which is
        // already there.
        fs::create_directories(c.link.parent_path());
        fs::create_symlink(elsewhere.path() / "target.request.yaml", c.link);
        std::atomic<uint64_t> counter { 0 };
        auto refused = scan_dir(root.path(), FolderRole::Root, counter);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
            "io error at '" + c.link.string() + "': a symbolic link that leads outside the workspace");
        // Removed before the next round, so that each failure can come only from the link of its
        // own case.
        fs::remove(c.link);
    }
}

TEST(ScanDir, LinksBackToAFolderOnThePathAreLeftOutSoLoopsEnd)
{
    TempFolder root;
    root.write("a/in-a.request.yaml", request_yaml("In A"));
    root.write("c/in-c.request.yaml", request_yaml("In C"));
    root.write("d/in-d.request.yaml", request_yaml("In D"));
    fs::create_symlink(root.path(), root.path() / "a" / "to-root");       // to the scanned root
    fs::create_symlink(root.path() / "a", root.path() / "a" / "to-self"); // to its own folder
    // A relative target is resolved from the folder holding the link, so "../d" within c means the
    // root's d.
    fs::create_symlink("../d", root.path() / "c" / "to-d");               // c and d point at each other
    fs::create_symlink("../c", root.path() / "d" / "to-c");

    auto scanned = scan_ok(root.path());
    // Each real folder appears once, at its own place, and none of the four links adds a line, not
    // even an empty folder.
    const std::vector<std::string> expected = {
        "folder a",
        "  request In A in-a.request.yaml",
        "folder c",
        "  request In C in-c.request.yaml",
        "folder d",
        "  request In D in-d.request.yaml",
    };
    EXPECT_EQ(rendered(scanned.nodes), expected);
}

// Links that converge (every level holds two links to the next) or lead to
// the file system's root would make the walk exponential or endless: each
// real folder is scanned once, at its own place, and no folder link is
// followed out of the tree.
TEST(ScanDir, ConvergingLinksAndLinksOutOfTheTreeAreNotFollowed)
{
    // With two links beside each real folder there are three ways down per level. Followed
    // blindly, 30 levels would give 3^30 paths, about 2 x 10^14.
    constexpr int LEVELS = 30;
    TempFolder root;
    fs::path level = root.path();
    for (int i = 0; i < LEVELS; ++i) {
        fs::path next = level / ("l" + std::to_string(i));
        fs::create_directory(next);
        fs::create_directory_symlink(next, level / ("x" + std::to_string(i)));
        fs::create_directory_symlink(next, level / ("y" + std::to_string(i)));
        level = next;
    }
    root.write(fs::relative(level, root.path()) / "deep.request.yaml", request_yaml("Deep"));
    // Listed as a folder, this one link would bring the whole file system into the scan.
    fs::create_directory_symlink("/", root.path() / "everything");

    auto scanned = scan_ok(root.path());
    auto lines = rendered(scanned.nodes);
    // One line for each of the 30 folders and one for the request. Two spaces of indent per level
    // put 60 in front of the last line.
    ASSERT_EQ(lines.size(), static_cast<size_t>(LEVELS + 1));
    EXPECT_EQ(lines.back(), std::string(LEVELS * 2, ' ') + "request Deep deep.request.yaml");
}

TEST(ScanDir, ATreeDeeperThanTheLimitIsAnErrorNotACrash)
{
    struct Case {
        const char* name;
        int levels;
        bool opens;
    };
    // The limit is 128 levels: 100 stay below it, and 1,800 lie far above. At two bytes a level,
    // the deeper case adds 3,600 bytes to the root's path.
    const Case cases[] = {
        { "deep but within the limit", 100, true },
        { "thousands of levels", 1800, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        // Made level by level from inside, so no path passes PATH_MAX.
        int base = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(base, 0);
        // A second descriptor for the same folder, because the loop closes the one it stands on at
        // each step while base stays open to the end.
        int at = ::dup(base);
        for (int i = 0; i < c.levels; ++i) {
            ASSERT_EQ(::mkdirat(at, "d", 0755), 0);
            // The next level is opened relative to the present one, so the present one may be
            // closed only afterwards.
            int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
            ::close(at);
            at = next;
        }
        int file = ::openat(at, "r.request.yaml", O_WRONLY | O_CREAT, 0644);
        std::string text = request_yaml("Bottom");
        ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(file);
        ::close(at);
        ::close(base);

        std::atomic<uint64_t> misses { 0 };
        auto scanned = scan_dir(root.path(), FolderRole::Root, misses);
        EXPECT_EQ(scanned.has_value(), c.opens);
        if (!scanned) {
            // The text printed on failure is cut to 300 characters, as the message may carry a
            // path of thousands.
            EXPECT_NE(scanned.error().message().find("deeper than the 128 levels"), std::string::npos) << scanned.error().message().substr(0, 300);
        }
        // The scratch folder's own removal would recurse as deep; unlink it level by level.
        std::error_code ignored;
        fs::remove_all(root.path() / "d", ignored);
    }
}

// Each file is read once, and the tree and the miss count are the same
// whatever the pool's size.
TEST(ScanDir, TheTreeDoesNotDependOnTheNumberOfThreads)
{
    // 5,000 requests in nested folders, with order files and settings: a
    // root of enough folders to share them out, and one folder large enough
    // to be cut into pieces although it is scanned inside that loop.
    constexpr int FOLDERS = 70;
    // The sum is 70 folders x 2 subfolders x 30 requests = 4,200, and the big folder's 800 make
    // 5,000, the number of misses expected below. A change to one of these constants changes that
    // number too.
    constexpr int SUBFOLDERS = 2;
    constexpr int REQUESTS = 30;
    constexpr int BIG_FOLDER_REQUESTS = 800;
    // Called once per copy and must write the same content each time, since the two trees are
    // compared as text. Names repeat after 17 values, so many requests tie and are ordered by file
    // name.
    auto generate = [&](const TempFolder& root) {
        root.write("big/.order.yaml", "- r-700\n- r-3\n");
        for (int r = 0; r < BIG_FOLDER_REQUESTS; ++r)
            root.write("big/r-" + std::to_string(r) + ".request.yaml", request_yaml("Request " + std::to_string((r * 13) % 17)));
        for (int f = 0; f < FOLDERS; ++f) {
            // 11 and 70 share no factor, so each number from 0 to 69 comes up once, in an order
            // other than the sorted one.
            std::string folder = "folder-" + std::to_string((f * 11) % FOLDERS);
            // Neither sub-3 nor the r- name exists directly in this folder, so those lines must
            // have no effect. Only sub-1 is found, which moves it ahead of sub-0.
            root.write(folder + "/.order.yaml", "- sub-3\n- r-" + std::to_string(f % 10) + "\n- sub-1\n");
            root.write(folder + "/settings.yaml", "timeoutMs: " + std::to_string(f) + "\n");
            for (int s = 0; s < SUBFOLDERS; ++s) {
                for (int r = 0; r < REQUESTS; ++r) {
                    std::string name = "Request " + std::to_string((r * 13) % 17);
                    root.write(folder + "/sub-" + std::to_string(s) + "/r-" + std::to_string(r) + ".request.yaml", request_yaml(name));
                }
            }
        }
    };
    auto tree_json = [](const TempFolder& root, int threads) {
        // Stays in force until the lambda returns, so it covers the scan below and nothing of the
        // next run.
        quoll::util::ParallelismLimit limit(static_cast<size_t>(threads));
        std::atomic<uint64_t> misses { 0 };
        uint64_t reads = quoll::store::request_file_reads();
        auto scanned = scan_ok(root.path(), misses);
        // Compares the growth of the running total with this scan's misses: a file read by two
        // threads would raise the first above the second.
        EXPECT_EQ(quoll::store::request_file_reads() - reads, misses.load()) << "no file read twice";
        std::string json = quoll::codec::to_json_compact(scanned.nodes);
        // Both roots read as the same text, so trees of two copies compare.
        for (size_t at = json.find(root.path().string()); at != std::string::npos; at = json.find(root.path().string(), at))
            json.replace(at, root.path().string().size(), "ROOT");
        return std::make_pair(json, misses.load());
    };

    // Two copies are needed because a second scan of the same folder would be answered from the
    // cache, and the run with one thread would then read nothing.
    TempFolder first;
    TempFolder second;
    generate(first);
    generate(second);
    auto [eight, eight_misses] = tree_json(first, 8);
    auto [one, one_misses] = tree_json(second, 1);
    EXPECT_EQ(eight_misses, 5000u);
    EXPECT_EQ(one_misses, 5000u);
    EXPECT_EQ(eight, one);
    // The first copy again, now with its files remembered: no misses, and still the same tree as
    // from the single thread.
    auto [cached, cached_misses] = tree_json(first, 8);
    EXPECT_EQ(cached_misses, 0u);
    EXPECT_EQ(cached, one);
}

TEST(SortedDir, SortsByNameBytesAShorterPrefixFirst)
{
    TempFolder folder;
    for (const char* name : { "b", "B", "ab", "a", "abc", "\xC3\xA9", "Z", "_" })
        folder.write(name, "");
    auto listing = quoll::store::sorted_dir(folder.path());
    ASSERT_TRUE(listing);
    std::vector<std::string> names;
    for (const auto& entry : *listing)
        names.push_back(entry.path().filename().string());
    // Bytes compare as unsigned: capitals come first, then the underscore, then small letters, and
    // the name starting with byte C3 last. Signed characters would put that one in front.
    const std::vector<std::string> expected = { "B", "Z", "_", "a", "ab", "abc", "b", "\xC3\xA9" };
    EXPECT_EQ(names, expected);
}

TEST(EntryKey, StripsTheRequestSuffixOnly)
{
    struct Case {
        const char* path;
        const char* key;
    };
    // The suffix must match exactly, with its leading dot and in small letters. The key is empty
    // when nothing stands before the suffix, when the path ends in ".." or is the root, and when
    // the name is not valid UTF-8.
    const Case cases[] = {
        { "/w/get-user.request.yaml", "get-user" },
        { "/w/.request.yaml", "" },
        { "/w/folder", "folder" },
        { "/w/x.request.yaml/", "x" }, // a trailing separator is no component
        { "/w/x.request.yaml/.", "x" },
        { "/w/..", "" },
        { "/w/Get.Request.yaml", "Get.Request.yaml" },
        { "/w/request.yaml", "request.yaml" },
        { "/w/bad\xFF.request.yaml", "" },
        { "/", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(quoll::store::entry_key(c.path), c.key);
    }
}
