/*
 * Checks the preferences from the inside out: `parse`, `serialise` and `merge` work on values
 * alone, `Cache` adds a file, and the public functions add the process-wide cache and the data
 * folder. A `Cache` reads its file once and then answers from memory, so a test that wants a file
 * read again makes a new `Cache`. The process-wide one cannot be renewed that way, so its checks
 * run in a child process that sets up its own environment and reports through its exit code.
 */
#include "vars/prefs.h"

#include "scratch_folder.h"
#include "util/app_identity.h"
#include "vars/prefs_internal.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace prefs = quoll::prefs;
using prefs::AppPrefs;
using quoll::test::read_bytes;
using quoll::test::TempFolder;
using quoll::test::write_bytes;

namespace {

TEST(Prefs, ReadingTable)
{
    struct Row {
        const char* name;
        std::string json;
        // `nullopt` means the text was refused as a whole, which differs from an `AppPrefs` with
        // nothing set: `{}` is accepted and gives the latter.
        std::optional<AppPrefs> expected;
    };
    // One bad field discards the good ones beside it, so `maxRedirects` 3 is lost when `timeoutMs`
    // is a string. The upper limit is tested on both sides: 4294967295 is the largest 32-bit value
    // and is accepted, 4294967296 is one more and is refused.
    const std::vector<Row> rows = {
        { "empty object", "{}", AppPrefs {} },
        { "time-out alone", R"({"timeoutMs": 5000})", AppPrefs { 5000, std::nullopt, std::nullopt } },
        { "all three", R"({"timeoutMs":0,"followRedirects":false,"maxRedirects":4294967295})",
            AppPrefs { 0, false, 4294967295u } },
        { "null is unset", R"({"timeoutMs":null,"followRedirects":true})", AppPrefs { std::nullopt, true, std::nullopt } },
        { "unknown keys ignored", R"({"theme":"dark","maxRedirects":3})", AppPrefs { std::nullopt, std::nullopt, 3 } },
        { "a string spoils the whole", R"({"timeoutMs":"5000","maxRedirects":3})", std::nullopt },
        { "a negative number", R"({"timeoutMs":-1})", std::nullopt },
        { "beyond 32 bits", R"({"maxRedirects":4294967296})", std::nullopt },
        { "not JSON", "timeoutMs=5", std::nullopt },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(prefs::parse(row.json), row.expected);
    }
}

TEST(Prefs, FileBytes)
{
    // Unset fields are left out rather than written as null, and with none set the object stays on
    // one line.
    EXPECT_EQ(prefs::serialise({}), "{}");
    EXPECT_EQ(prefs::serialise(AppPrefs { 5000, std::nullopt, std::nullopt }), "{\n  \"timeoutMs\": 5000\n}");
    EXPECT_EQ(prefs::serialise(AppPrefs { 1, true, 2 }),
        "{\n  \"timeoutMs\": 1,\n  \"followRedirects\": true,\n  \"maxRedirects\": 2\n}");
}

// A save made from what this process last saw (`base`) onto a file another
// process changed since (`on_disk`).
TEST(Prefs, MergeKeepsTheFieldsTheCallerLeftAsItSawThem)
{
    const std::optional<uint64_t> unset_time;
    const std::optional<bool> unset_follow;
    const std::optional<uint32_t> unset_max;
    struct Row {
        const char* name;
        AppPrefs base, wanted, on_disk, expected;
    };
    // The rows follow one rule per field: where `wanted` equals `base` the caller changed nothing
    // and the value on disk stands, otherwise `wanted` is taken, even if it is unset. In the last
    // row the time-out is 1 in both `base` and `wanted`, so the unset one on disk is kept, while
    // the redirect flag went from true to false and so becomes false.
    const Row rows[] = {
        { "nothing changed elsewhere", {}, { 5, unset_follow, unset_max }, {}, { 5, unset_follow, unset_max } },
        { "another process's field is kept", {}, { 5, unset_follow, unset_max }, { unset_time, unset_follow, 3 },
            { 5, unset_follow, 3 } },
        { "our change of the same field wins", { 1, unset_follow, unset_max }, { 5, unset_follow, unset_max },
            { 9, unset_follow, unset_max }, { 5, unset_follow, unset_max } },
        { "our unsetting wins", { 1, unset_follow, unset_max }, {}, { 1, unset_follow, 2 }, { unset_time, unset_follow, 2 } },
        { "another process's unsetting is kept", { 1, true, unset_max }, { 1, false, unset_max }, {},
            { unset_time, false, unset_max } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(prefs::merge(row.base, row.wanted, row.on_disk), row.expected);
    }
}

TEST(PrefsCache, MissingOrBrokenFileIsCachedAsUnset)
{
    TempFolder folder;
    auto path = folder.path() / "preferences.json";
    // Each `Cache` here plays the part of a separate process. This one meets a missing file first
    // and remembers that answer, so the file written afterwards is not seen through it.
    prefs::Cache missing;
    EXPECT_EQ(missing.get(path), AppPrefs {});
    write_bytes(path, R"({"timeoutMs": 5000})");
    EXPECT_EQ(missing.get(path), AppPrefs {}) << "read at most once per process";

    prefs::Cache reading;
    EXPECT_EQ(reading.get(path), (AppPrefs { 5000, std::nullopt, std::nullopt }));
    prefs::Cache broken;
    write_bytes(path, R"({"timeoutMs": "5000"})");
    EXPECT_EQ(broken.get(path), AppPrefs {});
    // Having no path at all reads as unset too, not as an error.
    EXPECT_EQ(prefs::Cache {}.get(std::nullopt), AppPrefs {});
}

TEST(PrefsCache, SetWritesTheFileThenTheCache)
{
    TempFolder folder;
    auto path = folder.path() / "deep" / "er" / "preferences.json";
    prefs::Cache cache;
    EXPECT_EQ(cache.get(path), AppPrefs {});
    // Neither `deep` nor `er` exists yet, so `set` has to create the missing parents itself.
    ASSERT_TRUE(cache.set(path, AppPrefs { 250, false, std::nullopt }).has_value());
    EXPECT_EQ(read_bytes(path), "{\n  \"timeoutMs\": 250,\n  \"followRedirects\": false\n}");
    EXPECT_EQ(cache.get(path), (AppPrefs { 250, false, std::nullopt }));
    ASSERT_TRUE(cache.set(path, {}).has_value());
    EXPECT_EQ(read_bytes(path), "{}");
    EXPECT_EQ(cache.get(path), AppPrefs {});
    // The temporary file's name carries the process id. It must be gone after a successful save,
    // since the rename moves it into the target's place.
    EXPECT_FALSE(std::filesystem::exists(path.parent_path() / ("preferences.tmp." + std::to_string(::getpid()))));
}

TEST(PrefsCache, FailuresLeaveFileAndCacheAlone)
{
    TempFolder folder;
    // A regular file in the middle of a path makes creating folders below it fail whatever rights
    // the test runs with, which removing write permission would not do for root.
    write_bytes(folder.path() / "blocker", "a file where a folder should be");
    auto blocked = folder.path() / "blocker" / "app" / "preferences.json";
    prefs::Cache cache;
    // This save puts 7 into the cache. The later reads name other paths and still expect 7,
    // because the cache holds one value and not one per path; a failed `set` that stored its 9
    // would show up there.
    ASSERT_TRUE(cache.set(folder.path() / "ok.json", AppPrefs { 7, std::nullopt, std::nullopt }).has_value());

    auto failed = cache.set(blocked, AppPrefs { 9, std::nullopt, std::nullopt });
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().starts_with("create " + (folder.path() / "blocker" / "app").string() + ": "))
        << failed.error().message();
    EXPECT_EQ(cache.get(blocked), (AppPrefs { 7, std::nullopt, std::nullopt }));

    EXPECT_EQ(cache.set(std::nullopt, {}).error().message(), "no OS data directory");
    // A bare file name has an empty parent path, and it is refused before anything is written to
    // the working folder.
    EXPECT_EQ(cache.set(std::filesystem::path("preferences.json"), {}).error().message(), "invalid preferences path");

    // A folder in the target's place: the temporary file is written, the rename fails.
    auto target = folder.path() / "taken" / "preferences.json";
    std::filesystem::create_directories(target / "inside");
    auto renamed = cache.set(target, {});
    ASSERT_FALSE(renamed.has_value());
    EXPECT_TRUE(renamed.error().message().starts_with("rename into " + target.string() + ": ")) << renamed.error().message();
    EXPECT_EQ(cache.get(target), (AppPrefs { 7, std::nullopt, std::nullopt }));
}

// The process-wide cache, in a fresh process with its own data folder.
[[noreturn]] void public_functions_child()
{
    TempFolder folder;
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    // The variable is set before the first call into `prefs`, because the process-wide cache keeps
    // whatever its first read finds.
    auto expected_path = folder.path() / std::string(quoll::app_identity::APP_ID) / "preferences.json";
    // Each check that fails is named on standard error, which the parent shows.
    int failures = 0;
    auto check = [&](bool holds, const char* what) {
        if (!holds) {
            std::fprintf(stderr, "%s\n", what);
            ++failures;
        }
    };
    check(prefs::prefs_path() == expected_path, "the path is not under the data folder");
    check(prefs::get() == AppPrefs {}, "no file does not give the defaults");
    check(prefs::set(AppPrefs { 5000, std::nullopt, std::nullopt }).has_value(), "set fails");
    check(read_bytes(expected_path) == "{\n  \"timeoutMs\": 5000\n}", "the file does not hold what was set");
    write_bytes(expected_path, "{}"); // another process's change is not seen
    check(prefs::get() == AppPrefs { 5000, std::nullopt, std::nullopt }, "the cache did not keep what was set");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // The path is worked out anew at each call, unlike the cached preferences: with both variables
    // gone it turns into no value although it was known a moment ago.
    check(!prefs::prefs_path().has_value(), "a path without any data folder");
    std::fflush(stderr);
    // The exit code is the verdict the parent looks at. Streams are flushed beforehand because
    // `_Exit` need not do so.
    std::_Exit(failures == 0 ? 0 : 1);
}

TEST(PrefsProcess, PublicFunctionsUseTheDataFolder)
{
    // The threadsafe style starts the test program again for the child instead of only forking, so
    // the process-wide cache is unread there whatever other tests did before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches any error output, so the exit code alone decides.
    EXPECT_EXIT(public_functions_child(), testing::ExitedWithCode(0), "");
}

}
