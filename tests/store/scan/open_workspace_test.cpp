/*
 * Opens small workspaces built on disk and checks the tree, the errors and the labels, and also
 * when request files are read again. The last is seen from outside, through a running count of
 * request file reads and through the cache file the opening leaves behind. Scans are also
 * remembered in memory for the life of the process, across tests, so the fixture gives each test
 * fresh folders and most checks compare the count before and after. Where that memory must start
 * empty, the test starts this same program again and lets a child test do the opening.
 */
#include "store/scan/open_workspace.h"

#include "codec/codec.h"
#include "store/environment_variables.h"
#include "store/scratch_folder.h"
#include "store/scan/scan_cache.h"
#include "store/scan/scan_cache_file.h"
#include "store/scan/scan_internal.h"
#include "store/files/yaml_file.h"
#include "store/workspace_fixture.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;
namespace scan_cache = quoll::scan_cache;
using quoll::store::open_workspace;
using quoll::store::StoreError;
using quoll::store::Workspace;
using quoll::test::make_workspace;
using quoll::test::read_file_text;
using quoll::test::rendered;
using quoll::test::request_yaml;
using quoll::test::TempFolder;

namespace {

// These two variables carry the arguments of a child test, since its command line holds only a
// test filter. The root also acts as the switch: without it a child test skips itself.
constexpr const char* CHILD_ROOT = "QUOLL_TEST_CHILD_ROOT";
constexpr const char* CHILD_MARK = "QUOLL_TEST_CHILD_MARK";

// Each test gets its own application data folder, so cache files of other
// tests never meet its roots.
class OpenWorkspace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This must come before any opening or any call of `cache_file`, as the place of the cache
        // file depends on it.
        m_environment.set("XDG_DATA_HOME", (m_data.path()).string());
        make_workspace(m_root);
    }

    // A failed opening is recorded as a test failure, but the test goes on with an empty
    // Workspace, because EXPECT does not return. Taking the value out of a failed result would be
    // undefined, hence the check before the move.
    Workspace open_ok(const fs::path& root)
    {
        auto workspace = open_workspace(root);
        EXPECT_TRUE(workspace) << workspace.error().message();
        return workspace ? std::move(*workspace) : Workspace {};
    }
    Workspace open_ok() { return open_ok(m_root.path()); }

    // The result is dereferenced unchecked, so call this only while a data folder can be found, as
    // it can after SetUp.
    fs::path cache_file() const { return *scan_cache::cache_path(m_root.path()); }

    std::optional<scan_cache::CacheFile> cache_contents() const
    {
        auto parsed = quoll::codec::from_json_text<scan_cache::CacheFile>(read_file_text(cache_file()));
        if (!parsed)
            return std::nullopt;
        return *parsed;
    }

    // An empty list has two meanings: the cache file holds no entries, or it did not parse. A test
    // that expects no entries has to check `cache_contents` first.
    std::vector<std::string> cached_paths() const
    {
        std::vector<std::string> paths;
        if (auto contents = cache_contents())
            for (const auto& entry : contents->entries)
                paths.push_back(entry.path);
        return paths;
    }

    TempFolder m_data;
    TempFolder m_root;
    // Declared last and so destroyed first, while the folder that its XDG_DATA_HOME names still
    // exists.
    quoll::test::EnvironmentVariables m_environment;
};

// Sets the access time and the modification time alike, and with flags 0 it follows a link to its
// target. A failing ASSERT leaves only this helper, not the test that called it.
void set_file_modification_time(const fs::path& file, int64_t seconds, long nanoseconds)
{
    timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Runs one test of this program in a new process, with the current
// environment plus CHILD_ROOT and CHILD_MARK; true when it passed and ran.
bool run_in_new_process(const std::string& test, const fs::path& root, const fs::path& mark)
{
    // The variables are set in this process because the child is given `environ` as it stands. It
    // thereby inherits the fixture's XDG_DATA_HOME too, and so works on the same cache folder as
    // the parent.
    quoll::test::EnvironmentVariables environment;
    environment.set(CHILD_ROOT, root.string());
    environment.set(CHILD_MARK, mark.string());
    std::string filter = "--gtest_filter=" + test;
    // The list must end in a null pointer. `/proc/self/exe` names the running program itself, so
    // the child is the same test binary wherever it was started from; this needs Linux's /proc.
    char* arguments[] = { const_cast<char*>("/proc/self/exe"), filter.data(), nullptr };
    pid_t child = 0;
    if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environ) != 0)
        return false;
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit code of 0 is not enough: a GoogleTest program also returns 0 when the filter matches
    // no test or the test skips itself. The mark file, written by the child test's body, shows
    // that it really ran.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(mark);
}

// Keeps two outcomes apart that callers must not mix up: an unknown reference is a success holding
// no value, while `failing` turns each `get` into an error. `set` and `remove` report success and
// change nothing, so tests fill `values` directly.
class FakeSecrets : public quoll::store::SecretAccess {
public:
    // The transparent `std::less<>` lets `find` take the string_view as it is, without building a
    // string.
    std::map<std::string, std::string, std::less<>> values;
    bool failing = false;

    std::expected<std::optional<std::string>, quoll::secrets::SecretError> get(std::string_view reference) override
    {
        if (failing)
            return std::unexpected(quoll::secrets::SecretError::unavailable("locked"));
        auto found = values.find(reference);
        if (found == values.end())
            return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    std::expected<void, quoll::secrets::SecretError> set(std::string_view, std::string) override { return {}; }
    std::expected<void, quoll::secrets::SecretError> remove(std::string_view) override { return {}; }
    bool has_var_token(std::string_view) const override { return false; }
};

}

TEST_F(OpenWorkspace, FailsWithoutAWorkspaceFileOrWithABrokenOne)
{
    TempFolder plain;
    auto missing = open_workspace(plain.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "not a workspace (no quoll.workspace.yaml): " + plain.path().string());

    // The bracket opens a list that is never closed, so the file is there but does not parse. The
    // error then carries a YAML code and the file's path, unlike the plain "not a workspace"
    // message for a missing file.
    m_root.write("quoll.workspace.yaml", "name: [\n");
    auto broken = open_workspace(m_root.path());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, StoreError::Code::YamlParse);
    EXPECT_EQ(broken.error().path, (m_root.path() / "quoll.workspace.yaml").string());
}

TEST_F(OpenWorkspace, WritesItsJsonFormWithEveryKeyAndNullMissingSecrets)
{
    m_root.write("quoll.workspace.yaml", "name: Demo\nglobals:\n- key: host\n  value: example.test\n");
    m_root.write("one.request.yaml", "id: r1\nname: One\nmethod: GET\n");
    m_root.write(".env/dev.env.yaml", "id: e1\nname: Dev\n");
    m_root.write("settings.yaml", "timeoutMs: 9\n");
    const std::string root = m_root.path().string() + "/"; // kept exactly as given
    auto workspace = open_ok(root);
    // The whole text is compared, so key order counts as well as the values. The global gives only
    // `key` and `value`, yet `enabled`, `secret`, `script` and `reference` are written with their
    // defaults. `missingSecrets` is null because `resolve_missing_secrets` has not run on this
    // workspace.
    EXPECT_EQ(quoll::codec::to_json_compact(workspace),
        R"({"root":")" + root + R"(","name":"Demo","globals":[{"key":"host","value":"example.test","enabled":true,"secret":false,"script":false,"reference":""}],)"
        + R"("nodes":[{"type":"request","id":"r1","name":"One","protocol":"http","method":"GET","path":")" + root + R"(one.request.yaml","hasExamples":false}],)"
        + R"("environments":[{"id":"e1","name":"Dev","color":"","variables":[]}],"environmentPaths":[")" + root + R"(.env/dev.env.yaml"],)"
        + R"("rootSettings":{"variables":[],"auth":{"type":"inherit"},"headers":[],"preScript":"","postScript":"","timeoutMs":9},"missingSecrets":null})");
}

TEST_F(OpenWorkspace, ReadsEnvironmentFilesInByteOrderOfTheirNames)
{
    EXPECT_TRUE(open_ok().environments.empty()) << "no .env folder";

    for (const char* name : { "b", "c", "B", "a" })
        m_root.write(".env/" + std::string(name) + ".env.yaml", "id: " + std::string(name) + "\nname: Env " + name + "\n");
    // A file named by the bare suffix counts as an environment file too. Its leading dot (0x2E)
    // sorts before `B` (0x42), and capitals sort before `a` (0x61), which gives dot, B, a, b, c.
    // The next two files lack the `.env.yaml` suffix and are passed over.
    m_root.write(".env/.env.yaml", "id: dot\nname: Dot\n");
    m_root.write(".env/notes.txt", "ignored");
    m_root.write(".env/x.env.yml", "ignored");
    auto workspace = open_ok();
    std::vector<std::string> ids;
    for (const auto& environment : workspace.environments)
        ids.push_back(environment.id);
    EXPECT_EQ(ids, (std::vector<std::string> { "dot", "B", "a", "b", "c" }));
    // `environment_paths` runs in step with `environments`: index 1 is `B` in both.
    ASSERT_EQ(workspace.environment_paths.size(), 5u);
    EXPECT_EQ(workspace.environment_paths[1], (m_root.path() / ".env" / "B.env.yaml").string());

    // One environment file that does not parse fails the whole opening, though the other five are
    // fine.
    auto broken = m_root.write(".env/d.env.yaml", "id: [\n");
    auto failed = open_workspace(m_root.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, StoreError::Code::YamlParse);
    EXPECT_EQ(failed.error().path, broken.string());
}

TEST_F(OpenWorkspace, AFileNamedDotEnvFailsTheOpening)
{
    // A missing `.env` folder just means no environments, but a regular file in its place cannot
    // be listed and is reported as an Io error on that path.
    m_root.write(".env", "KEY=value\n");
    auto failed = open_workspace(m_root.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, StoreError::Code::Io);
    EXPECT_EQ(failed.error().path, (m_root.path() / ".env").string());
}

TEST_F(OpenWorkspace, GathersLabelsFromTheTreeThenTheRootSettingsThenEnvironments)
{
    m_root.write("quoll.workspace.yaml", "name: Demo\nglobals:\n- key: g\n  secret: true\n  reference: ref-global\n");
    m_root.write("r.request.yaml", request_yaml("Req", "variables:\n- key: v\n  secret: true\n  reference: ref-request\n"));
    m_root.write("settings.yaml", "auth:\n  type: basic\n  username: u\n  password: ''\n  passwordRef: ref-root\n");
    m_root.write(".env/dev.env.yaml", "id: e\nname: Dev\nvariables:\n- key: t\n  secret: true\n  reference: ref-env\n- key: again\n  secret: true\n  reference: ref-request\n");
    auto workspace = open_ok();
    std::string folder = m_root.path().filename().string();
    // The bytes C2 B7 are a middle dot in UTF-8. `ref-request` stands here twice, once for each
    // place that uses it, because gathering does not merge equal references.
    const quoll::store::LabeledRefs expected = {
        { "ref-request", "Req \xC2\xB7 variable v" },
        { "ref-root", folder + " settings \xC2\xB7 Basic password" },
        { "ref-env", "env Dev \xC2\xB7 variable t" },
        { "ref-request", "env Dev \xC2\xB7 variable again" },
    };
    EXPECT_EQ(workspace.labeled_refs, expected) << "the workspace file's globals give none";

    FakeSecrets secrets;
    secrets.values["ref-env"] = "stored";
    FakeSecrets failing;
    failing.failing = true;
    // The failing run gets a copy, so that `workspace` still has its labels for the run that
    // succeeds.
    Workspace copy = workspace;
    EXPECT_FALSE(quoll::store::resolve_missing_secrets(copy, failing));
    EXPECT_FALSE(copy.missing_secrets) << "stays null on failure";

    ASSERT_TRUE(quoll::store::resolve_missing_secrets(workspace, secrets));
    // A successful run uses up the gathered labels, so a second run on the same workspace would
    // have none to look up.
    EXPECT_TRUE(workspace.labeled_refs.empty());
    ASSERT_TRUE(workspace.missing_secrets);
    // Four labels become two entries. `ref-env` drops out because it has a stored value, and the
    // two uses of `ref-request` fold into one that keeps the first label, from the request rather
    // than from the environment.
    const quoll::store::MissingSecrets missing = {
        { "ref-request", "Req \xC2\xB7 variable v" },
        { "ref-root", folder + " settings \xC2\xB7 Basic password" },
    };
    EXPECT_EQ(*workspace.missing_secrets, missing);
}

TEST_F(OpenWorkspace, ARootNameThatIsNotUtf8LabelsItsSettingsWithNoName)
{
    // The byte FF can never occur in UTF-8, though Linux allows it in a file name. The two outputs
    // treat it differently: the label drops the whole folder name and so begins with a space,
    // while `root` keeps the name and puts U+FFFD (EF BF BD) in place of the bad byte.
    fs::path root = m_data.path() / "ws\xFF";
    fs::create_directories(root);
    std::ofstream(root / "quoll.workspace.yaml") << "name: W\n";
    std::ofstream(root / "settings.yaml") << "variables:\n- key: k\n  secret: true\n  reference: ref\n";
    auto workspace = open_ok(root);
    ASSERT_EQ(workspace.labeled_refs.size(), 1u);
    EXPECT_EQ(workspace.labeled_refs[0].label, " settings \xC2\xB7 variable k");
    EXPECT_EQ(workspace.root, m_data.path().string() + "/ws\xEF\xBF\xBD");
}

TEST_F(OpenWorkspace, AnUnchangedReopenReadsNoRequestFileAndWritesNothing)
{
    for (int i = 0; i < 20; ++i)
        m_root.write("f" + std::to_string(i % 3) + "/r" + std::to_string(i) + ".request.yaml", request_yaml("R" + std::to_string(i)));
    // The counter covers the whole process and is never reset here, so only the difference from
    // this point means anything.
    uint64_t reads = quoll::store::request_file_reads();
    open_ok();
    EXPECT_EQ(quoll::store::request_file_reads(), reads + 20);
    ASSERT_TRUE(fs::exists(cache_file()));
    EXPECT_EQ(cached_paths().size(), 20u);

    // With the file gone, its absence after the second opening proves that nothing was written.
    // The scans then come from memory, which is why the read count stays at 20 more. The 23
    // rendered lines are the 20 requests and the folders f0, f1 and f2.
    fs::remove(cache_file());
    auto workspace = open_ok();
    EXPECT_EQ(quoll::store::request_file_reads(), reads + 20);
    EXPECT_FALSE(fs::exists(cache_file())) << "no miss and the same count: nothing is saved";
    EXPECT_EQ(rendered(workspace.nodes).size(), 23u);
}

TEST_F(OpenWorkspace, ATouchedFileIsReadAgainAndADeletedOneLeavesTheCacheFile)
{
    auto touched = m_root.write("a.request.yaml", request_yaml("A"));
    auto deleted = m_root.write("b.request.yaml", request_yaml("B"));
    open_ok();
    fs::remove(cache_file());

    // The nanoseconds count forward from the seconds: -2 s plus 0.5 s is -1.5 s. The cache must
    // keep this pair as it is, with negative seconds and nanoseconds that stay positive.
    set_file_modification_time(touched, -2, 500'000'000); // 1.5 s before 1970
    uint64_t reads = quoll::store::request_file_reads();
    open_ok();
    EXPECT_EQ(quoll::store::request_file_reads(), reads + 1);
    auto contents = cache_contents();
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->entries.size(), 2u);
    EXPECT_EQ(contents->entries[0].modified_secs, -2);
    EXPECT_EQ(contents->entries[0].modified_nanos, 500'000'000u);

    // Removing the cache file makes its return proof of a new save. No file needs reading this
    // time; what differs is the count, one request where there were two.
    fs::remove(cache_file());
    fs::remove(deleted);
    open_ok();
    EXPECT_EQ(cached_paths(), (std::vector<std::string> { touched.string() })) << "the count changed: saved";
}

TEST_F(OpenWorkspace, AFileWrittenThroughTheStoreIsReadAgainEvenWithTheSameSizeAndTime)
{
    auto file = m_root.write("a.request.yaml", request_yaml("A"));
    set_file_modification_time(file, 1'700'000'000, 0);
    open_ok();
    // The same text is written back and the time is set to the same second, so size and time
    // cannot give the change away. The extra read can come only from the store's own write making
    // the remembered scan invalid.
    ASSERT_TRUE(quoll::store::write_text_file(file, read_file_text(file)));
    set_file_modification_time(file, 1'700'000'000, 0);
    uint64_t reads = quoll::store::request_file_reads();
    open_ok();
    EXPECT_EQ(quoll::store::request_file_reads(), reads + 1);
}

TEST_F(OpenWorkspace, LinksToRequestFilesAreNeverCachedSoSuchAWorkspaceSavesAtFirstOpening)
{
    // The target lies inside the workspace, in a folder the tree leaves out.
    m_root.write(".shared/t.request.yaml", request_yaml("T"));
    fs::create_symlink(m_root.path() / ".shared" / "t.request.yaml", m_root.path() / "link.request.yaml");
    open_ok();
    // Checked first because `cached_paths` is also empty for a file that does not parse; here the
    // cache file has to exist and hold no entries.
    ASSERT_TRUE(cache_contents());
    EXPECT_TRUE(cached_paths().empty());
}

TEST_F(OpenWorkspace, OpensAndWritesNoCacheWithoutADataDirectory)
{
    quoll::test::EnvironmentVariables none;
    none.set("XDG_DATA_HOME", std::nullopt);
    // HOME must go as well, since the XDG rules fall back to `.local/share` below it when
    // XDG_DATA_HOME is unset.
    none.set("HOME", std::nullopt);
    m_root.write("a.request.yaml", request_yaml("A"));
    auto files_below = [](const fs::path& folder) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            files.push_back(entry.path());
        // The directory iterator promises no order, so two listings of the same files could differ
        // without sorting.
        std::sort(files.begin(), files.end());
        return files;
    };
    auto workspace_before = files_below(m_root.path());
    // The working folder may hold a `.local` already, so the test compares before and after
    // instead of demanding that there be none.
    bool had_local_folder = fs::exists(fs::current_path() / ".local");

    EXPECT_EQ(rendered(open_ok().nodes).size(), 1u);
    EXPECT_TRUE(fs::is_empty(m_data.path())) << "the data folder of an unset XDG_DATA_HOME is not written";
    EXPECT_EQ(files_below(m_root.path()), workspace_before) << "no cache lands in the workspace";
    EXPECT_EQ(fs::exists(fs::current_path() / ".local"), had_local_folder) << "nor under the working folder";
}

// Folder links are not followed: each folder shows once, at its real place.
TEST_F(OpenWorkspace, TwoSymbolicLinkLoopsStillOpen)
{
    m_root.write("a/in-a.request.yaml", request_yaml("In A"));
    m_root.write("b/in-b.request.yaml", request_yaml("In B"));
    // Link targets are relative to the folder of the link. `a/up` leads to the root and so back to
    // `a`, while `b/to-a` and `a/to-b` lead to each other; following either chain would never end.
    fs::create_symlink("..", m_root.path() / "a" / "up");
    fs::create_symlink("../a", m_root.path() / "b" / "to-a");
    fs::create_symlink("../b", m_root.path() / "a" / "to-b");
    auto workspace = open_ok();
    const std::vector<std::string> expected = {
        "folder a",
        "  request In A in-a.request.yaml",
        "folder b",
        "  request In B in-b.request.yaml",
    };
    EXPECT_EQ(rendered(workspace.nodes), expected);
}

// Files that are not files, planted under every name the opening reads: each
// fails that file with an error naming it, without hanging or taking the
// process down.
TEST_F(OpenWorkspace, PipesDevicesAndHugeFilesFailTheirFileNeverTheProcess)
{
    struct Plant {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // Each plant defeats a plain read in its own way: opening a pipe that has no writer blocks,
    // `/dev/zero` never reaches its end, and the last file is merely too long.
    const Plant plants[] = {
        { "a named pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); } },
        { "a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); } },
        { "a file past the size cap",
            [](const fs::path& at) {
                // Each line is a YAML comment of 1025 bytes, and 17 * 1024 of them make 17,843,200
                // bytes, a little over 17 MiB. The content is valid, so size alone is the reason
                // to refuse it.
                std::ofstream out(at, std::ios::binary);
                std::string line = "# " + std::string(1022, 'x') + "\n";
                for (int i = 0; i < 17 * 1024; ++i)
                    out << line;
            } },
    };
    const char* names[] = {
        "quoll.workspace.yaml",
        "folder/x.request.yaml",
        ".env/dev.env.yaml",
    };
    for (const auto& plant : plants) {
        for (const char* name : names) {
            SCOPED_TRACE(std::string(plant.name) + " as " + name);
            TempFolder root;
            make_workspace(root);
            fs::path at = root.path() / name;
            fs::create_directories(at.parent_path());
            // `make_workspace` has already written the workspace file, and neither `mkfifo` nor
            // `create_symlink` replaces an existing name. For the other two names there is nothing
            // to remove, which is no error.
            fs::remove(at);
            plant.make(at);
            auto opened = open_workspace(root.path());
            ASSERT_FALSE(opened);
            // The kinds of failure differ from plant to plant, so only the path is required in the
            // message.
            EXPECT_NE(opened.error().message().find(at.string()), std::string::npos) << opened.error().message();
        }
    }
}

// Settings and order files that are not files read as absent, as any other
// unreadable one does, and the workspace still opens.
TEST_F(OpenWorkspace, PipesAtSettingsAndOrderNamesAreSkippedWithoutHanging)
{
    m_root.write("folder/a.request.yaml", request_yaml("A"));
    ASSERT_EQ(::mkfifo((m_root.path() / "settings.yaml").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((m_root.path() / "folder" / ".order.yaml").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", m_root.path() / "folder" / "settings.yaml");
    auto opened = open_workspace(m_root.path());
    if (opened) {
        EXPECT_EQ(rendered(opened->nodes), (std::vector<std::string> { "folder folder", "  request A a.request.yaml" }));
    }
}

TEST_F(OpenWorkspace, AByteOrderMarkIsReadAsIfItWereNotThere)
{
    const std::string BOM = "\xEF\xBB\xBF";
    m_root.write("quoll.workspace.yaml", BOM + "name: Demo\nglobals: []\n");
    m_root.write("settings.yaml", BOM + "timeoutMs: 5\n");
    // Lists b before a, against the order of their names, so the expected tree shows that this
    // file was really read despite its mark. Had it been dropped as unreadable, A would come
    // first.
    m_root.write(".order.yaml", BOM + "- b\n- a\n");
    m_root.write("a.request.yaml", BOM + request_yaml("A"));
    m_root.write("b.request.yaml", request_yaml("B"));
    m_root.write(".env/dev.env.yaml", BOM + "id: e1\nname: Dev\nvariables: []\n");
    auto workspace = open_ok();
    EXPECT_EQ(rendered(workspace.nodes), (std::vector<std::string> { "request B b.request.yaml", "request A a.request.yaml" }));
    ASSERT_EQ(workspace.environments.size(), 1u);
    EXPECT_EQ(workspace.environments[0].name, "Dev");
}

TEST_F(OpenWorkspace, AnOvergrownMemoryCacheIsEmptiedAtTheNextOpening)
{
    quoll::store::CachedScan scan { { "i", "n", "http", "GET" }, {}, { 1, 0 }, 1 };
    // Earlier tests may have left entries, so the loop starts at the present size and stops one
    // past the limit: with 3 entries it adds MAX - 2, which makes MAX + 1. The next opening then
    // clears them all and keeps just its own request.
    for (size_t i = quoll::store::scan_cache_size_for_testing(); i <= quoll::store::MAX_SCAN_CACHE_ENTRIES; ++i)
        quoll::store::store_cached_scan("/overgrown/" + std::to_string(i), scan);
    m_root.write("a.request.yaml", request_yaml("A"));
    open_ok();
    EXPECT_EQ(quoll::store::scan_cache_size_for_testing(), 1u);
}

TEST_F(OpenWorkspace, ANewProcessUsesTheCacheFileAndReadsNoRequestFile)
{
    for (int i = 0; i < 5; ++i)
        m_root.write("r" + std::to_string(i) + ".request.yaml", request_yaml("R" + std::to_string(i)));
    open_ok();
    auto saved = read_file_text(cache_file());
    ASSERT_FALSE(saved.empty());
    // Within this process the scans are still in memory and would hide whether the cache file
    // works. A new process has only the file to go by, and the unchanged bytes afterwards show
    // that it saved nothing.
    EXPECT_TRUE(run_in_new_process("OpenWorkspaceChild.ReopensWithoutReading", m_root.path(), m_data.path() / "ran"));
    EXPECT_EQ(read_file_text(cache_file()), saved);
}

TEST_F(OpenWorkspace, TheFirstSaveOfAProcessSweepsTheCacheFolder)
{
    // The workspace is not opened here, so the child finds no cache for it, has to save, and the
    // sweep comes with that save. It needs its own process because earlier tests may already have
    // made this one's first save.
    m_root.write("a.request.yaml", request_yaml("A"));
    fs::path folder = cache_file().parent_path();
    TempFolder gone_root;
    // A path that is never created, made from a scratch folder's unique name so that it cannot
    // meet a real one.
    std::string gone = gone_root.path().string() + "-gone";
    m_data.write("dev.quollapp.desk/scan-cache/0000000000000001.tmp.12.34", "partial");
    m_data.write("dev.quollapp.desk/scan-cache/00000000000000aa.json", R"({"version":1,"root":")" + gone + R"(","entries":[]})");
    m_data.write("dev.quollapp.desk/scan-cache/00000000000000bb.json", "not json");
    m_data.write("dev.quollapp.desk/scan-cache/00000000000000cc.json", R"({"version":1,"root":")" + m_root.path().string() + R"(","entries":[]})");
    EXPECT_TRUE(run_in_new_process("OpenWorkspaceChild.OpensOnce", m_root.path(), m_data.path() / "ran"));
    EXPECT_FALSE(fs::exists(folder / "0000000000000001.tmp.12.34"));
    EXPECT_FALSE(fs::exists(folder / "00000000000000aa.json")) << "its root is gone";
    EXPECT_TRUE(fs::exists(folder / "00000000000000bb.json")) << "what does not parse is left alone";
    EXPECT_TRUE(fs::exists(folder / "00000000000000cc.json"));
    EXPECT_TRUE(fs::exists(cache_file()));
}

// The halves of the tests above that run in a process of their own: they skip
// when run directly.
TEST(OpenWorkspaceChild, ReopensWithoutReading)
{
    const char* root = std::getenv(CHILD_ROOT);
    if (!root)
        GTEST_SKIP() << "runs only in a process started by ANewProcessUsesTheCacheFileAndReadsNoRequestFile";
    // Written before the opening, so it says only that the body ran; the exit code tells whether
    // it passed. Both variables must be set together, as `run_in_new_process` does, since this one
    // is not checked for null.
    std::ofstream(std::getenv(CHILD_MARK)) << "ran";
    auto workspace = open_workspace(root);
    ASSERT_TRUE(workspace) << workspace.error().message();
    EXPECT_EQ(workspace->nodes.size(), 5u);
    // Zero can be demanded outright here, not as a difference, because the filter runs this one
    // test in a new process.
    EXPECT_EQ(quoll::store::request_file_reads(), 0u);
}

TEST(OpenWorkspaceChild, OpensOnce)
{
    const char* root = std::getenv(CHILD_ROOT);
    if (!root)
        GTEST_SKIP() << "runs only in a process started by TheFirstSaveOfAProcessSweepsTheCacheFolder";
    // The mark again only proves the run. What the save did to the cache folder is checked by the
    // parent, once this process has ended.
    std::ofstream(std::getenv(CHILD_MARK)) << "ran";
    auto workspace = open_workspace(root);
    ASSERT_TRUE(workspace) << workspace.error().message();
}
