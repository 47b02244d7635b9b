/*
 * Checks how the settings.yaml of a folder is read and written. Two ways of reading are compared:
 * codec::from_yaml reports what is wrong, while read_folder_settings turns any failure tried here
 * into default settings. The written form is checked as compact JSON against one shared text of
 * the defaults, and a last test takes filled settings through write_yaml and the lenient read.
 */
#include "store/files/folder_settings.h"

#include "codec/codec.h"
#include "store/scratch_folder.h"
#include "store/files/yaml_file.h"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>

namespace codec = quoll::codec;
namespace fs = std::filesystem;
namespace model = quoll::model;
using quoll::store::FolderSettings;
using quoll::test::TempFolder;

namespace {

// The expected text of default settings, with the keys in written order. Cases with more settings
// build on it by dropping its closing brace, so optional keys must come after these five.
constexpr const char* EMPTY_JSON = R"({"variables":[],"auth":{"type":"inherit"},"headers":[],"preScript":"","postScript":""})";

}

TEST(ReadFolderSettings, AnythingThatDoesNotReadIsTheEmptySettings)
{
    struct Case {
        const char* name;
        std::optional<std::string> content; // nullopt: no file
        // The one field that may differ from the defaults; it stays unset wherever the file does
        // not read.
        std::optional<uint64_t> timeout;
    };
    const Case cases[] = {
        { "no file", std::nullopt, std::nullopt },
        { "broken YAML", "variables: [\n", std::nullopt },
        { "wrong type", "timeoutMs: soon\n", std::nullopt },
        { "empty file", "", std::nullopt },
        { "not UTF-8", "preScript: \xFF\n", std::nullopt },
        { "unknown auth type", "auth:\n  type: kerberos\n", std::nullopt },
        { "only a timeout", "timeoutMs: 5000\n", 5000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one case's settings.yaml out of the next.
        TempFolder folder;
        if (c.content)
            folder.write("settings.yaml", *c.content);
        FolderSettings expected;
        expected.timeout_ms = c.timeout;
        EXPECT_EQ(quoll::store::read_folder_settings(folder.path()), expected);
    }
    TempFolder folder;
    folder.folder("settings.yaml");
    EXPECT_EQ(quoll::store::read_folder_settings(folder.path()), FolderSettings {}) << "a folder in the file's place";
}

TEST(FolderSettingsRecord, WritesFiveKeysAlwaysAndTheSettingsOnlyWhenSet)
{
    EXPECT_EQ(codec::to_json_compact(FolderSettings {}), EMPTY_JSON);

    struct Case {
        const char* name;
        const char* yaml;
        std::string json;
    };
    // Taking strlen minus one cuts the final brace, so the text goes on from "postScript":"" with
    // ,"timeoutMs":5000}. The false and zero case shows that unset, not falsy, is what leaves a
    // key out.
    const Case cases[] = {
        { "only a timeout", "timeoutMs: 5000\n", std::string(EMPTY_JSON, std::strlen(EMPTY_JSON) - 1) + R"(,"timeoutMs":5000})" },
        { "false and zero are settings", "followRedirects: false\ntimeoutMs: 0\nmaxRedirects: 0\n",
            std::string(EMPTY_JSON, std::strlen(EMPTY_JSON) - 1) + R"(,"timeoutMs":0,"followRedirects":false,"maxRedirects":0})" },
        { "misspelt key ignored", "timeout: 5000\n", EMPTY_JSON },
        { "empty mapping", "{}\n", EMPTY_JSON },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike read_folder_settings, this call hands back the error, which the failures below
        // depend on.
        auto settings = codec::from_yaml<FolderSettings>(c.yaml);
        ASSERT_TRUE(settings) << settings.error().message();
        EXPECT_EQ(codec::to_json_compact(*settings), c.json);
    }

    struct Failure {
        const char* name;
        const char* yaml;
        const char* error_start;
    };
    const Failure failures[] = {
        { "key twice", "preScript: a\npreScript: b\n", "duplicate field `preScript`" },
        { "not a mapping", "- a\n", "invalid type: sequence, expected struct FolderSettings" },
        { "variable without key", "variables:\n  - value: v\n", "missing field `key`" },
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        auto settings = codec::from_yaml<FolderSettings>(c.yaml);
        ASSERT_FALSE(settings);
        // Only the start is compared, so the message may go on with further detail.
        EXPECT_TRUE(settings.error().message().starts_with(c.error_start)) << settings.error().message();
    }
}

TEST(FolderSettingsRecord, SurvivesAWriteAndTheLenientRead)
{
    TempFolder folder;
    FolderSettings settings;
    settings.variables = { { "base", "https://x", true, false, false, "" } };
    settings.auth = model::BasicAuth { "ann", "", "6f1c2b1e-0000-4000-8000-000000000004", true };
    settings.headers = { { "X-Team", "core", true } };
    settings.pre_script = "pre";
    settings.post_script = "post";
    // False is set on purpose and the timeout is left unset, so the round trip covers both a falsy
    // value and a missing one.
    settings.follow_redirects = false;
    settings.max_redirects = 3;
    ASSERT_TRUE(quoll::store::write_yaml(folder.path() / "settings.yaml", settings));
    // The lenient read would answer a failure with defaults, so equality with these filled
    // settings also proves that the file was read.
    EXPECT_EQ(quoll::store::read_folder_settings(folder.path()), settings);
}
