// The trust store and the bytes of its file.

#include "engine/script/script_trust.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace quoll;
using script_trust::ScriptTrust;

namespace {

// Gives each test a fresh folder, so a store written by one test is never loaded by another. The
// random number in the name separates processes that run at once.
class ScriptTrustTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        m_root = std::filesystem::temp_directory_path() / ("quoll-trust-test-" + std::to_string(random()));
        std::filesystem::create_directories(m_root);
    }
    // Also runs after a failed assertion and takes nested folders with it.
    void TearDown() override { std::filesystem::remove_all(m_root); }

    std::filesystem::path m_root;
};


}

// Replaces the whole file. Binary mode matters because these tests compare exact bytes, and line
// ends must not be translated on the way.
static void write_text(std::filesystem::path const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

static std::string read_text(std::filesystem::path const& path)
{
    return quoll::test::read_file_text(path);
}

// FIPS 180-2 appendix B.1 and the digest of the empty message.
TEST(ScriptTrustHash, Sha256OfTheExactBytes)
{
    // The digest is written as 64 lowercase hexadecimal digits, the form in which the file stores
    // it.
    EXPECT_EQ(script_trust::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(script_trust::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_NE(script_trust::hash("abc\n"), script_trust::hash("abc"));
    // Line ends are hashed as they are, so the same script saved with CRLF instead of LF has
    // another digest and needs to be trusted again.
    EXPECT_NE(script_trust::hash("abc\r\n"), script_trust::hash("abc\n"));
}

TEST_F(ScriptTrustTest, BlankScriptsAreAlwaysTrustedAndNeverWritten)
{
    auto const path = m_root / "script-trust.json";
    auto trust = ScriptTrust::load(path);
    // The last entry is a no-break space followed by an ideographic space, U+00A0 and U+3000, so
    // blank covers Unicode whitespace and not just the ASCII kind.
    std::vector<std::string> const blanks { "", "   ", " \n\t\r\n ", "\xc2\xa0\xe3\x80\x80" };
    for (auto const& blank : blanks)
        EXPECT_TRUE(trust.is_trusted(blank));
    EXPECT_TRUE(trust.untrusted(blanks).empty());
    trust.trust(blanks);
    // A call that brings only blank scripts adds no digest, so there is nothing to save and the
    // file is not even created.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ScriptTrustTest, TrustWritesTheSortedDigests)
{
    auto const path = m_root / "nested" / "folder" / "script-trust.json";
    auto trust = ScriptTrust::load(path);
    std::string const a = "console.log('a');";
    std::string const b = "console.log('b');\n";
    EXPECT_FALSE(trust.is_trusted(a));
    // Four texts give two entries: the blank one is skipped and the repeated one is stored once.
    // The call also has to create both missing folders.
    trust.trust({ a, "  ", b, a });
    EXPECT_TRUE(trust.is_trusted(a));
    EXPECT_TRUE(trust.is_trusted(b));

    // The file is ordered by digest and not by the order of the call, so the test has to find out
    // which of the two comes first.
    auto low = script_trust::hash(a);
    auto high = script_trust::hash(b);
    if (high < low)
        std::swap(low, high);
    // The exact layout is fixed: one entry a line, two spaces of indent and no newline after the
    // closing bracket.
    EXPECT_EQ(read_text(path), "[\n  \"" + low + "\",\n  \"" + high + "\"\n]");

    // What was written reads back.
    auto reloaded = ScriptTrust::load(path);
    EXPECT_TRUE(reloaded.is_trusted(a));
    EXPECT_TRUE(reloaded.is_trusted(b));
}

// Whitespace is ignored only when a script consists of nothing else. Around code it counts,
// because the digest covers the text untrimmed.
TEST_F(ScriptTrustTest, OneCharacterMoreIsUntrusted)
{
    auto trust = ScriptTrust::load(m_root / "script-trust.json");
    trust.trust({ "pm.test('x', function () {});" });
    EXPECT_TRUE(trust.is_trusted("pm.test('x', function () {});"));
    EXPECT_FALSE(trust.is_trusted("pm.test('x', function () {}); "));
    EXPECT_FALSE(trust.is_trusted(" pm.test('x', function () {});"));
}

TEST_F(ScriptTrustTest, UntrustedListsEachUntrustedTextOnceInOrder)
{
    auto trust = ScriptTrust::load(m_root / "script-trust.json");
    trust.trust({ "trusted();" });
    auto const untrusted = trust.untrusted({ "b();", "", "trusted();", "a();", "b();", " ", "a();", "c();" });
    // The order is that of first appearance, not alphabetical: "b();" leads because it came first,
    // and its second occurrence is dropped along with the blanks and the known script.
    EXPECT_EQ(untrusted, (std::vector<std::string> { "b();", "a();", "c();" }));
}

TEST_F(ScriptTrustTest, TrustingKnownScriptsLeavesTheFileAlone)
{
    auto const path = m_root / "script-trust.json";
    auto trust = ScriptTrust::load(path);
    trust.trust({ "one();" });
    // The sentinel makes a write visible: if the store saved again without a new digest, this text
    // would be gone.
    write_text(path, "sentinel");
    trust.trust({ "one();", "", "one();" });
    EXPECT_EQ(read_text(path), "sentinel");
    // A new digest rewrites the whole set.
    trust.trust({ "two();" });
    EXPECT_NE(read_text(path), "sentinel");
    // The file held only the sentinel, so "one();" can come back solely from the set in memory,
    // which is written out in full.
    EXPECT_TRUE(ScriptTrust::load(path).is_trusted("one();"));
}

TEST_F(ScriptTrustTest, FileEntriesAreTakenAsTheyAre)
{
    auto const path = m_root / "script-trust.json";
    // An upper-case copy of a valid digest, used to show that entries are compared byte for byte
    // and case is not folded.
    std::string upper = script_trust::hash("upper();");
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    write_text(path, "[\"" + upper + "\", \"" + script_trust::hash("lower();") + "\", \"not a digest\", \""
            + script_trust::hash("lower();") + "\"]");
    auto trust = ScriptTrust::load(path);
    EXPECT_FALSE(trust.is_trusted("upper();"));
    EXPECT_TRUE(trust.is_trusted("lower();"));

    // Kept entries are written back as they were, in byte order.
    trust.trust({ "new();" });
    // The file had four entries, one of them a duplicate. Three remain, and the new digest makes
    // four again. Text that is no digest is kept as well, so a rewrite loses nothing but the
    // duplicate.
    std::vector<std::string> entries { upper, script_trust::hash("lower();"), "not a digest", script_trust::hash("new();") };
    // In byte order digits come before capitals and capitals before small letters. "not a digest"
    // ends up last, since n sorts after every hexadecimal digit.
    std::sort(entries.begin(), entries.end());
    std::string expected = "[\n";
    for (size_t i = 0; i < entries.size(); ++i)
        expected += "  \"" + entries[i] + "\"" + (i + 1 < entries.size() ? ",\n" : "\n");
    expected += "]";
    EXPECT_EQ(read_text(path), expected);
}

TEST_F(ScriptTrustTest, UnreadableOrMalformedFilesGiveAnEmptySet)
{
    struct Case {
        char const* name;
        std::string contents;
    };
    std::string const digest = script_trust::hash("kept();");
    // Several cases contain the valid digest of "kept();" next to the fault. One bad part rejects
    // the whole file, so no half-read set is ever used.
    Case const cases[] = {
        { "object", "{\"a\": \"" + digest + "\"}" },
        { "array of numbers", "[1, 2]" },
        { "mixed array", "[\"" + digest + "\", 1]" },
        { "truncated", "[\"" + digest + "\"" },
        { "not UTF-8", "[\"" + digest + "\", \"\xff\"]" },
        { "empty file", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const path = m_root / "script-trust.json";
        write_text(path, c.contents);
        auto trust = ScriptTrust::load(path);
        EXPECT_FALSE(trust.is_trusted("kept();"));
        // The next change replaces the malformed file.
        trust.trust({ "fresh();" });
        // Only the new digest is in the file: the valid one inside the malformed contents was not
        // carried over.
        EXPECT_EQ(read_text(path), "[\n  \"" + script_trust::hash("fresh();") + "\"\n]");
    }
    EXPECT_FALSE(ScriptTrust::load(m_root / "missing.json").is_trusted("kept();"));
}

TEST_F(ScriptTrustTest, FailedWriteKeepsTheTrustInMemory)
{
    // A path whose parent is a file cannot be written.
    write_text(m_root / "blocker", "");
    // Loading from the impossible path gives an empty set, and the write that trust attempts must
    // fail without an exception reaching the caller.
    auto trust = ScriptTrust::load(m_root / "blocker" / "script-trust.json");
    trust.trust({ "kept();" });
    EXPECT_TRUE(trust.is_trusted("kept();"));
}
