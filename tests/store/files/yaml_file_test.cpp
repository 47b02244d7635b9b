/*
 * Reads and writes YAML through real files in a temporary folder and checks the value or the error
 * that comes back. The reading tests put raw text on disk with the fixture's write and parse it as
 * a KeyValue; the writing tests go the other way, calling write_yaml and then reading the file
 * again. Errors are compared by code and by message, since the message carries the path. The last
 * test touches no file: it builds StoreError values directly and compares their text.
 */
#include "model/key_value.h"
#include "store/files/yaml_file.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using quoll::model::KeyValue;
using quoll::store::StoreError;

namespace {

class YamlFile : public ::testing::Test {
protected:
    // Replaces a file of the same name, so a loop can reuse one name. The stream is a temporary
    // that closes at the end of its statement, so the text is on disk before the path is returned.
    fs::path write(const std::string& name, const std::string& text)
    {
        fs::path path = m_folder.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    quoll::test::TempFolder m_folder { "quoll-store" };
};

}

TEST_F(YamlFile, MissingFileIsAnIoErrorWithThePathAsGiven)
{
    // The folder "sub" is never created. The message must hold the path with its ".." intact, so
    // read_yaml may not normalise it first.
    fs::path path = m_folder.path() / "sub" / ".." / "missing.yaml";
    auto read = quoll::store::read_yaml<KeyValue>(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "io error at '" + path.string() + "': No such file or directory (os error 2)");
}

TEST_F(YamlFile, ParseFailuresNameTheFileAndTheReason)
{
    using ReadCode = quoll::codec::ReadError::Code;
    struct Case {
        const char* name;
        const char* text;
        const char* reason;
        ReadCode read_code; // kept whole under the file's context
    };
    const Case cases[] = {
        { "missing key", "value: v\n", "missing field `key`", ReadCode::MissingField },
        { "empty file", "", "EOF while parsing a value", ReadCode::Syntax },
        { "comment only", "# nothing here\n", "EOF while parsing a value", ReadCode::Syntax },
        { "two documents", "key: a\n---\nkey: b\n", "more than one document", ReadCode::Syntax },
        { "wrong type", "key: [1]\n", "invalid type: sequence, expected a string", ReadCode::InvalidType },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = write("r.yaml", c.text);
        auto read = quoll::store::read_yaml<KeyValue>(path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, StoreError::Code::YamlParse);
        EXPECT_EQ(read.error().read.code, c.read_code);
        // The prefix and the reason are checked apart, which leaves the parser free to add details
        // such as a position to the message.
        EXPECT_TRUE(read.error().message().starts_with("failed to parse YAML at '" + path.string() + "': "))
            << read.error().message();
        EXPECT_NE(read.error().message().find(c.reason), std::string::npos) << read.error().message();
    }
}

TEST_F(YamlFile, InvalidUtf8ContentIsAnIoError)
{
    // The byte 0xFF cannot occur in UTF-8. Such content counts as a failed read, not as a YAML
    // syntax error.
    fs::path path = write("bad.yaml", "key: \xFF\n");
    auto read = quoll::store::read_yaml<KeyValue>(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, StoreError::Code::Io);
}

TEST_F(YamlFile, WriteCreatesFoldersAndReadsBack)
{
    // None of a, b and c exists yet. The value 8080 is text that looks like a number, and it must
    // come back as the same string.
    fs::path path = m_folder.path() / "a" / "b" / "c" / "x.request.yaml";
    KeyValue entry { "X-Port", "8080", false };
    ASSERT_TRUE(quoll::store::write_yaml(path, entry));
    auto read = quoll::store::read_yaml<KeyValue>(path);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, entry);
}

TEST_F(YamlFile, RewriteReplacesTheFileWholeAndKeepsItsMode)
{
    fs::path path = write("keep.yaml", "key: old\n");
    // Mode 0640 is neither the 0644 a new file usually gets nor the 0600 of a private temporary
    // file, so finding it afterwards shows that the mode was carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(quoll::store::write_yaml(path, KeyValue { "new", "", true }));

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
    auto reread = quoll::store::read_yaml<KeyValue>(path);
    ASSERT_TRUE(reread) << reread.error().message();
    EXPECT_EQ(reread->key, "new");
}

TEST_F(YamlFile, WriteIntoAFileInPlaceOfAFolderFailsWithTheFolderPath)
{
    fs::path blocker = write("blocker", "x");
    // A regular file stands where the parent folder should be. The closing quote in the expected
    // prefix makes sure the error names that parent and not the x.yaml below it.
    auto written = quoll::store::write_yaml(blocker / "x.yaml", KeyValue { "k", "", true });
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message().starts_with("io error at '" + blocker.string() + "': ")) << written.error().message();
}

TEST(StoreErrorText, EveryVariantReadsAsASentence)
{
    using quoll::secrets::SecretError;
    struct Case {
        StoreError error;
        const char* text;
    };
    // In the second case the invalid byte 0xFF is shown as EF BF BD, the UTF-8 form of the
    // replacement character U+FFFD. A reserved reference reads without the "secrets unavailable"
    // prefix.
    const Case cases[] = {
        { StoreError::not_workspace("/w/x"), "not a workspace (no quoll.workspace.yaml): /w/x" },
        { StoreError::not_workspace(fs::path("/w/\xFF")), "not a workspace (no quoll.workspace.yaml): /w/\xEF\xBF\xBD" },
        { StoreError::message_text("environment not found: dev"), "environment not found: dev" },
        { StoreError::no_workspace_open(), "no workspace is open" },
        { StoreError::outside_workspace(), "path is outside the open workspace" },
        { StoreError::from_secret(SecretError::unavailable("no keyring")), "secrets unavailable: no keyring" },
        { StoreError::from_secret(SecretError::reserved()), "reserved reference" },
        { StoreError::yaml_write("bad"), "failed to serialize YAML: bad" },
        { StoreError::json("bad"), "json error: bad" },
        { StoreError::audit_scan("bad"), "variable audit scan error: bad" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.message(), c.text);
}
