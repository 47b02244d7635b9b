/*
 * Exercises the encrypted vault through files in temporary folders, checking what open, get, set,
 * remove and save leave on disk and in memory. A Python oracle prepares or decrypts many of the
 * files, so a mistake shared by the vault's own reader and writer would still show. The layout
 * relied on is a 5-byte header, a 24-byte nonce, then ciphertext with a 16-byte tag. Damaged
 * content leads to a rename and an empty vault, whereas I/O failures come back as errors and must
 * leave the earlier state intact.
 */
#include "vars/vault.h"

#include "scratch_folder.h"
#include "vault_oracle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <sys/stat.h>

using quoll::test::oracle_open;
using quoll::test::oracle_seal;
using quoll::test::read_bytes;
using quoll::test::TempFolder;
using quoll::test::write_bytes;
using quoll::vault::Key;
using quoll::vault::Vault;

namespace {

// Fills the key with consecutive bytes from first, wrapping past 255, so two different arguments
// give keys that differ at every position; key_from(1) begins 01 02 03.
Key key_from(unsigned char first)
{
    Key key {};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(first + i);
    return key;
}

const std::string GOOD_HEADER = "4c4b535601"; // "LKSV", 1

// For tests where opening has to succeed. Tests that expect an error, or that read standard error,
// call Vault::open themselves.
Vault open_vault(const std::filesystem::path& path, const Key& key)
{
    auto vault = Vault::open(path, key);
    // The streamed part is evaluated only when the check fails, so error() is not called on a
    // vault that opened.
    EXPECT_TRUE(vault.has_value()) << vault.error().message();
    return std::move(*vault);
}

mode_t mode_of(const std::filesystem::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky. stat
    // follows symbolic links, so for a link this would be the mode of its target.
    return info.st_mode & 07777;
}

TEST(Vault, MissingFileOpensEmptyAndFirstSetCreatesOwnerOnlyFile)
{
    TempFolder folder;
    // Neither a nor b exists yet: opening must not create them, and the first set has to create
    // both before it can write.
    auto path = folder.path() / "a" / "b" / "secrets.vault";
    auto vault = open_vault(path, key_from(1));
    EXPECT_FALSE(vault.get("ref").has_value());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "a"));

    ASSERT_TRUE(vault.set("ref", "value").has_value());
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "a" / "b" / "secrets.vault.tmp"));
}

TEST(Vault, EntriesRoundTripThroughTheFileAndMatchTheOracle)
{
    TempFolder folder;
    auto path = folder.path() / "secrets.vault";
    const std::pair<std::string, std::string> entries[] = {
        { "0b7c2a6e-5f1d-4c1e-9a55-1f6f3b0c9d21", "s3cr3t" },
        { "unicode", "p\xC3\xA4ss \xF0\x9F\x94\x91" },
        { "controls", std::string("a\"b\\c\n\t\x01", 8) },
        { "empty", "" },
    };
    {
        // The inner scope destroys the first vault, so the values read below can only have come
        // from the file.
        auto vault = open_vault(path, key_from(1));
        for (const auto& [reference, value] : entries)
            ASSERT_TRUE(vault.set(reference, value).has_value());
    }
    auto reopened = open_vault(path, key_from(1));
    for (const auto& [reference, value] : entries) {
        SCOPED_TRACE(reference);
        EXPECT_EQ(reopened.get(reference), value);
    }

    std::string plaintext = oracle_open(path, key_from(1));
    EXPECT_EQ(plaintext,
        R"({"0b7c2a6e-5f1d-4c1e-9a55-1f6f3b0c9d21":"s3cr3t","controls":"a\"b\\c\n\t\u0001","empty":"",)"
        "\"unicode\":\"p\xC3\xA4ss \xF0\x9F\x94\x91\"}");
    // Header and nonce take 5 + 24 = 29 bytes and the tag 16; the cipher adds no padding, so the
    // rest is as long as the plaintext.
    EXPECT_EQ(read_bytes(path).size(), 29 + plaintext.size() + 16);
}

TEST(Vault, ReadsAFileWrittenByTheOracleInAnyMemberOrder)
{
    TempFolder folder;
    auto path = folder.path() / "secrets.vault";
    // Putting z before a shows that reading does not depend on the sorted order in which the vault
    // writes.
    oracle_seal(path, key_from(7), R"({"z":"last","a":"first"})", GOOD_HEADER);
    auto vault = open_vault(path, key_from(7));
    EXPECT_EQ(vault.get("z"), "last");
    EXPECT_EQ(vault.get("a"), "first");
}

TEST(Vault, EverySaveDrawsAFreshNonce)
{
    TempFolder folder;
    auto path = folder.path() / "secrets.vault";
    auto vault = open_vault(path, key_from(1));
    ASSERT_TRUE(vault.set("ref", "value").has_value());
    std::string first = read_bytes(path);
    // Saves again with unchanged entries, so the plaintext is identical and any difference between
    // the two files comes from the nonce.
    ASSERT_TRUE(vault.save().has_value());
    std::string second = read_bytes(path);

    ASSERT_EQ(first.size(), second.size());
    // Offsets 0 to 4 are the header, 5 to 28 the nonce, and everything from 29 on is ciphertext
    // and tag.
    EXPECT_EQ(first.substr(0, 5), second.substr(0, 5));
    EXPECT_NE(first.substr(5, 24), second.substr(5, 24));
    EXPECT_NE(first.substr(29), second.substr(29));
}

TEST(Vault, RemovingWritesOnlyWhenTheReferenceWasPresent)
{
    TempFolder folder;
    auto path = folder.path() / "secrets.vault";
    auto vault = open_vault(path, key_from(1));
    ASSERT_TRUE(vault.remove("absent").has_value());
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_TRUE(vault.set("kept", "1").has_value());
    std::string before = read_bytes(path);
    ASSERT_TRUE(vault.remove("absent").has_value());
    EXPECT_EQ(read_bytes(path), before); // a save would have drawn a new nonce

    ASSERT_TRUE(vault.remove("kept").has_value());
    // Taking out the last entry still writes a file, holding an empty object, instead of deleting
    // it.
    EXPECT_EQ(oracle_open(path, key_from(1)), "{}");
}

// Every kind of damage is handled alike: the file moves aside, one line on
// standard error names both paths, and the vault starts empty.
struct DamageCase {
    const char* name;
    // Receives the path as an argument because the folder for each case is created only inside the
    // loop.
    std::function<void(const std::filesystem::path&)> write;
};

// Opens a file the caller has already damaged and checks the whole recovery: an empty vault, a
// free path, the message, and the original bytes under the new name. A failed ASSERT returns from
// this helper only, so the caller's loop goes on to its next case.
void expect_moved_aside(const std::filesystem::path& path, const Key& key)
{
    std::string original = read_bytes(path);
    // The new name carries the time of the move in whole seconds. Readings taken on both sides of
    // the open bound it even when the clock ticks over in between.
    auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    testing::internal::CaptureStderr();
    auto vault = Vault::open(path, key);
    std::string line = testing::internal::GetCapturedStderr();
    auto after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

    ASSERT_TRUE(vault.has_value());
    // The samples that seal a readable object use the member a, so an entry taken over from the
    // damaged file would show up here.
    EXPECT_FALSE(vault->get("a").has_value());
    EXPECT_FALSE(std::filesystem::exists(path));

    std::smatch match;
    // The parts containing the path are compared as plain text, since characters such as the dot
    // have a special meaning in a regular expression.
    std::string prefix = "[quoll] secrets vault at " + path.string() + " could not be decrypted; moved aside to ";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    std::string rest = line.substr(prefix.size());
    std::string aside_prefix = path.string() + ".corrupt-";
    ASSERT_EQ(rest.substr(0, aside_prefix.size()), aside_prefix) << line;
    // Needs to be a named string, because match keeps iterators into it that are read after the
    // regex call.
    std::string tail = rest.substr(aside_prefix.size());
    ASSERT_TRUE(std::regex_match(tail, match, std::regex("([0-9]+) and starting fresh\n"))) << line;
    long long seconds = std::stoll(match[1].str());
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    // The file must have been moved unaltered, so that it can still be opened later with the right
    // key.
    EXPECT_EQ(read_bytes(aside_prefix + match[1].str()), original);
}

TEST(Vault, DamagedFilesAreMovedAsideAndTheVaultStartsFresh)
{
    const Key key = key_from(1);
    // The two short samples sit just under a limit: 5 + 23 = 28 bytes is one less than header plus
    // nonce, and 24 + 15 after the header leaves 15 bytes where the tag alone needs 16. The
    // samples with another version or magic are sealed with that header as associated data, so
    // they would authenticate under key; only a check of the header itself can reject them. The
    // last four decrypt properly but do not hold exactly one JSON object of strings.
    const DamageCase cases[] = {
        { "sealed under another key", [&](const auto& p) { oracle_seal(p, key_from(2), R"({"a":"b"})", GOOD_HEADER); } },
        { "28 bytes with a correct header", [](const auto& p) { write_bytes(p, "LKSV\x01" + std::string(23, 'n')); } },
        { "4 bytes", [](const auto& p) { write_bytes(p, "LKSV"); } },
        { "empty", [](const auto& p) { write_bytes(p, ""); } },
        { "version byte 2", [&](const auto& p) { oracle_seal(p, key, R"({"a":"b"})", "4c4b535602"); } },
        { "other magic", [&](const auto& p) { oracle_seal(p, key, R"({"a":"b"})", "4c4b535801"); } },
        { "sealed part shorter than the tag", [](const auto& p) { write_bytes(p, "LKSV\x01" + std::string(24 + 15, 'x')); } },
        { "plaintext is an array", [&](const auto& p) { oracle_seal(p, key, R"(["a","b"])", GOOD_HEADER); } },
        { "a number as a value", [&](const auto& p) { oracle_seal(p, key, R"({"a":1})", GOOD_HEADER); } },
        { "plaintext is not JSON", [&](const auto& p) { oracle_seal(p, key, "{\"a\":\"b\"", GOOD_HEADER); } },
        { "trailing text after the object", [&](const auto& p) { oracle_seal(p, key, R"({"a":"b"} x)", GOOD_HEADER); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        auto path = folder.path() / "secrets.vault";
        c.write(path);
        expect_moved_aside(path, key);
    }
}

// Damaged vaults found one after another (two processes starting on a
// wrong key, say) are each kept, even within one second.
TEST(Vault, DamagedFilesMovedAsideTogetherAreAllKept)
{
    TempFolder folder;
    auto path = folder.path() / "secrets.vault";
    std::set<std::string> expected;
    // The rounds normally finish within the same second, so a name made from the seconds alone
    // would be taken by the second round. Each round writes different content, so an overwritten
    // file would be missing from the set.
    for (int round = 0; round < 3; ++round) {
        std::string damaged = "damaged " + std::to_string(round);
        write_bytes(path, damaged);
        expected.insert(damaged);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Vault::open(path, key_from(1)).has_value());
        (void)testing::internal::GetCapturedStderr();
    }
    // Collects contents and not names, which leaves the way clashing names are told apart open to
    // the vault.
    std::set<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().filename().string().starts_with("secrets.vault.corrupt-"))
            kept.insert(read_bytes(entry.path()));
    EXPECT_EQ(kept, expected);
}

TEST(Vault, FlippingAnySingleByteDamagesTheFile)
{
    TempFolder source;
    const Key key = key_from(1);
    auto good = source.path() / "secrets.vault";
    {
        auto vault = open_vault(good, key);
        ASSERT_TRUE(vault.set("a", "b").has_value());
    }
    std::string bytes = read_bytes(good);
    // Covers the header, nonce, ciphertext and tag. The plaintext {"a":"b"} has 9 bytes, so the
    // file has 5 + 24 + 9 + 16 = 54 and the loop makes 54 rounds, each in its own folder so that
    // files moved aside do not mix.
    for (size_t offset = 0; offset < bytes.size(); ++offset) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        TempFolder folder;
        auto path = folder.path() / "secrets.vault";
        std::string flipped = bytes;
        // XOR with 1 changes any byte value; the version byte 01, for example, becomes 00.
        flipped[offset] = static_cast<char>(flipped[offset] ^ 0x01);
        write_bytes(path, flipped);
        expect_moved_aside(path, key);
    }
}

TEST(Vault, AFolderInPlaceOfTheFileIsAnIoError)
{
    TempFolder folder;
    auto path = folder.path() / "secrets.vault";
    // A folder cannot be read as a file. That has to reach the caller as an error and not count as
    // damage, which would move the folder aside and start an empty vault.
    std::filesystem::create_directory(path);
    auto vault = Vault::open(path, key_from(1));
    ASSERT_FALSE(vault.has_value());
    EXPECT_EQ(vault.error().message(), "vault I/O error: Is a directory");
}

// Failed saves leave the old file and the entries in memory as they were.
TEST(Vault, FailedSavesKeepTheEarlierState)
{
    TempFolder folder;
    auto path = folder.path() / "secrets.vault";
    auto vault = open_vault(path, key_from(1));
    ASSERT_TRUE(vault.set("kept", "old").has_value());
    std::string before = read_bytes(path);

    // The fixed temporary name is taken by a folder, so no save can write.
    std::filesystem::create_directory(folder.path() / "secrets.vault.tmp");
    // Each change is refused because its save fails, so the vault has to take it back in memory
    // too; otherwise get would return values that the file does not hold.
    auto changed = vault.set("kept", "new");
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().message(), "vault I/O error: Is a directory");
    auto added = vault.set("added", "x");
    ASSERT_FALSE(added.has_value());
    auto removed = vault.remove("kept");
    ASSERT_FALSE(removed.has_value());

    // The old value proves that both the overwrite and the removal were undone, and the missing
    // entry below does the same for the insertion.
    EXPECT_EQ(vault.get("kept"), "old");
    EXPECT_FALSE(vault.get("added").has_value());
    EXPECT_EQ(read_bytes(path), before);
}

// A damaged file that cannot be moved aside is never deleted: losing the
// file would lose every secret if the damage is only a wrong key.
TEST(Vault, ADamagedFileThatCannotBeMovedAsideStaysAndTheOpenFails)
{
    TempFolder folder;
    auto path = folder.path() / "secrets.vault";
    oracle_seal(path, key_from(2), R"({"a":"b"})", GOOD_HEADER);
    std::string original = read_bytes(path);
    // Every name the move could take is taken, by a non-empty folder,
    // whatever second the open happens in.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    constexpr int SECONDS_COVERED = 600; // far longer than one open takes
    for (int i = 0; i < SECONDS_COVERED; ++i) {
        auto aside = folder.path() / ("secrets.vault.corrupt-" + std::to_string(now + i));
        // Creates the outer and the inner folder in one call, for each second from now to now +
        // 599.
        std::filesystem::create_directories(aside / "occupied");
    }

    testing::internal::CaptureStderr();
    auto vault = Vault::open(path, key_from(1));
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(vault.has_value());
    EXPECT_EQ(vault.error().message(), "vault I/O error: File exists");
    EXPECT_EQ(read_bytes(path), original);
    // The line about moving aside may be printed only once the move has succeeded, so a failed one
    // says nothing.
    EXPECT_EQ(said, "");
}

// Whatever stands under the temporary name is replaced, never written
// through: the new file is created owner-only, and a planted link cannot make
// the save truncate or expose another file.
TEST(Vault, ALeftoverTemporaryFileIsReplacedNotWrittenThrough)
{
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& victim)> plant;
    } cases[] = {
        { "stale file readable by everyone",
            [](const auto& temporary, const auto&) {
                write_bytes(temporary, "stale");
                // Set explicitly because the mode a new file gets depends on the umask of the
                // process.
                std::filesystem::permissions(temporary, std::filesystem::perms(0644));
            } },
        { "hard link to another file", [](const auto& temporary, const auto& victim) { std::filesystem::create_hard_link(victim, temporary); } },
        { "symbolic link to another file",
            [](const auto& temporary, const auto& victim) { std::filesystem::create_symlink(victim, temporary); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        auto path = folder.path() / "secrets.vault";
        auto victim = folder.path() / "notes.txt";
        write_bytes(victim, "someone else's file");
        std::filesystem::permissions(victim, std::filesystem::perms(0644));
        // Planted before the vault is opened, so the temporary name is already taken when the
        // first save starts.
        c.plant(folder.path() / "secrets.vault.tmp", victim);

        auto vault = open_vault(path, key_from(1));
        ASSERT_TRUE(vault.set("ref", "value").has_value());
        // A write through either link would have replaced this text, and a mode change through it
        // would have turned 0644 into 0600.
        EXPECT_EQ(read_bytes(victim), "someone else's file");
        EXPECT_EQ(mode_of(victim), 0644u);
        EXPECT_EQ(mode_of(path), 0600u);
        // symlink_status examines the name itself without following it, so even a dangling link
        // would count as left over.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder.path() / "secrets.vault.tmp")));
        EXPECT_EQ(oracle_open(path, key_from(1)), R"({"ref":"value"})");
    }
}

// A rename that fails (here the vault's name is taken by a folder) leaves
// whatever stands at the vault's path exactly as it was.
TEST(Vault, AFailedRenameLeavesTheVaultPathAlone)
{
    TempFolder folder;
    auto path = folder.path() / "secrets.vault";
    // Opened while the path is still free, since a folder there would make the open fail. Creating
    // the folder afterwards moves the failure to the rename during the save.
    auto vault = open_vault(path, key_from(1));
    std::filesystem::create_directories(path / "kept");
    auto saved = vault.set("ref", "value");
    ASSERT_FALSE(saved.has_value());
    // rfind with position 0 tests for a prefix; the system's own wording after it is left open.
    EXPECT_EQ(saved.error().message().rfind("vault I/O error: ", 0), 0u) << saved.error().message();
    EXPECT_TRUE(std::filesystem::exists(path / "kept"));
    // The temporary file was already written when the rename failed, so the save has to clean it
    // up.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "secrets.vault.tmp"));
    EXPECT_FALSE(vault.get("ref").has_value());
}

TEST(Vault, AValueThatIsNotUtf8IsASerializationErrorNotAChangedSecret)
{
    TempFolder folder;
    auto path = folder.path() / "secrets.vault";
    auto vault = open_vault(path, key_from(1));
    // The bytes FF and FE never occur in UTF-8, so JSON cannot carry this value. It must be
    // refused, because putting replacement characters in its place would silently store a
    // different secret.
    auto saved = vault.set("ref", "\xFF\xFE");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message().rfind("vault serialization error: ", 0), 0u) << saved.error().message();
    EXPECT_FALSE(vault.get("ref").has_value());
    // The failure comes before anything is written, so no file appears.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(VaultError, MessagesAreTheDisplayTexts)
{
    using quoll::vault::VaultError;
    // The first two texts are a fixed prefix followed by the caller's detail, which the tests
    // above compare against; the encryption error carries no detail.
    EXPECT_EQ(VaultError::io("No space left on device").message(), "vault I/O error: No space left on device");
    EXPECT_EQ(VaultError::serialization("bad").message(), "vault serialization error: bad");
    EXPECT_EQ(VaultError::encryption().message(), "vault encryption error");
}

}
