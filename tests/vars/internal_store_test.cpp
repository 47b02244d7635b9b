/*
 * Tests the internal secret store and the command-line switch kept in it, against a real keyring.
 * The store holds its values as one JSON object in a single keyring entry, which it loads on first
 * use and fills from older places when it is missing. The tests seed entries directly through the
 * backend, make a store on them, call it, and read the raw entries back, so they fix the exact
 * stored text as well as the returned values.
 */
#include "vars/internal_store.h"

#include "keyring_peer.h"
#include "util/base64.h"
#include "vars/cli_secrets_internal.h"
#include "vars/keyring.h"

#include <gtest/gtest.h>

namespace backend = quoll::secrets::backend;
namespace istore = quoll::secrets::istore;
namespace cli_secrets = quoll::cli_secrets;
using quoll::test::fresh_service_stem;
using quoll::test::KeyringPeer;
using quoll::test::read_value;

namespace {

class InternalStore : public testing::Test {
protected:
    // Also called again inside test bodies: each call takes a fresh stem, so a loop's next case
    // starts with service names that hold no entries.
    void SetUp() override
    {
        ASSERT_TRUE(KeyringPeer::shared().ready()) << "no private gnome-keyring could be started";
        std::string stem = fresh_service_stem();
        services = { stem + ".app.internal", stem + ".old.internal", stem + ".old.app" };
    }

    // What the keyring holds in the store entry of `service`.
    std::optional<std::string> entry(const std::string& service, const std::string& user = "store")
    {
        // Reads past the store and its cache. nullopt means there is no entry, and a failed read
        // appears as text starting with "error: ". Another user name reads an item from the older
        // layout with one item per key.
        return read_value(backend::get(service, user));
    }

    void put(const std::string& service, const std::string& user, const std::string& text)
    {
        ASSERT_TRUE(backend::set(service, user, text).has_value());
    }

    istore::Services services;
    istore::RealKv kv;
};

// Base64 of the raw key bytes, the form in which the store writes a key, so keys can be compared
// with entry text.
std::string encoded(const quoll::vault::Key& key)
{
    return quoll::base64::encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

TEST(InternalServiceName, ReplacesTheLastLabel)
{
    EXPECT_EQ(istore::internal_service_name("org.example.app"), "org.example.internal");
    EXPECT_EQ(istore::internal_service_name("a.b"), "a.internal");
}

TEST_F(InternalStore, FirstRunCreatesAKeyHeldAsTheOnlyEntry)
{
    istore::InternalStore store(kv, services);
    auto key = store.master_key();
    ASSERT_TRUE(key.has_value()) << key.error().message();
    std::string text = encoded(*key);
    // A 32-byte key takes 11 groups of 4 base64 characters, the last one padded, which makes 44.
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(entry(services.internal), R"({"vault.master-key":")" + text + "\"}");

    auto again = store.master_key();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *key);
    // A second store object has nothing in memory, so getting the same key shows that it was read
    // from the keyring and not created anew.
    istore::InternalStore next_process(kv, services);
    auto reloaded = next_process.master_key();
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(*reloaded, *key);
}

TEST_F(InternalStore, StoredKeysAreTrimmedAndCheckedStrictly)
{
    const std::string key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    struct Case {
        const char* name;
        std::string stored_json_value; // already escaped for JSON
        std::optional<std::string> error; // nullopt: accepted
    } cases[] = {
        { "canonical", key32, std::nullopt },
        { "white space and line breaks around", " \\n\\t" + key32 + "\\r\\n ", std::nullopt },
        { "16 bytes", "AAECAwQFBgcICQoLDA0ODw==", "secrets unavailable: vault master key has the wrong length" },
        { "padding removed", key32.substr(0, 43), "secrets unavailable: vault master key is malformed" },
        { "not base64", "not a key!", "secrets unavailable: vault master key is malformed" },
        { "url-safe alphabet", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-_", "secrets unavailable: vault master key is malformed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::string stored = R"({"vault.master-key":")" + c.stored_json_value + "\"}";
        put(services.internal, "store", stored);
        istore::InternalStore store(kv, services);
        auto key = store.master_key();
        if (!c.error) {
            ASSERT_TRUE(key.has_value()) << key.error().message();
            // Encoding the result again must give the canonical text, also for the case with white
            // space around it.
            EXPECT_EQ(encoded(*key), key32);
        } else {
            ASSERT_FALSE(key.has_value());
            EXPECT_EQ(key.error().message(), *c.error);
        }
        EXPECT_EQ(entry(services.internal), stored); // a bad key is never replaced
    }
}

TEST_F(InternalStore, UnreadableEntriesAreReportedAndLeftAlone)
{
    // The first three cases damage the current entry and the last one the legacy entry. Valid JSON
    // is not enough: the entry must be an object whose values are strings.
    struct Case {
        const char* name;
        bool legacy;
        std::string text;
        std::string error;
    } cases[] = {
        { "not JSON", false, "{", "secrets unavailable: internal secret store is unreadable" },
        { "a number as a value", false, R"({"vault.master-key":1})", "secrets unavailable: internal secret store is unreadable" },
        { "an array", false, R"(["a"])", "secrets unavailable: internal secret store is unreadable" },
        { "legacy not JSON", true, "x", "secrets unavailable: legacy internal secret store is unreadable" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string& service = c.legacy ? services.legacy_internal : services.internal;
        put(service, "store", c.text);
        istore::InternalStore store(kv, services);
        auto read = store.get("cli.secrets_allowed");
        EXPECT_EQ(read_value(read), "error: " + c.error);
        EXPECT_EQ(entry(service), c.text);
        // A legacy entry that cannot be read must not lead to a new internal entry, which would
        // hide the old one from later loads.
        if (c.legacy) {
            EXPECT_EQ(entry(services.internal), std::nullopt);
        }

        // The failed load left the cache empty: a repaired entry is read next time.
        put(service, "store", R"({"cli.secrets_allowed":"true"})");
        EXPECT_EQ(read_value(store.get("cli.secrets_allowed")), "true");
    }
}

TEST_F(InternalStore, TheLegacyStoreIsCopiedAndKept)
{
    const std::string legacy = R"({"vault.master-key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","cli.secrets_allowed":"true"})";
    put(services.legacy_internal, "store", legacy);
    istore::InternalStore store(kv, services);
    EXPECT_EQ(read_value(store.get("cli.secrets_allowed")), "true");
    // The copy is written with its keys in alphabetical order, so its text differs from the legacy
    // entry although the values are the same.
    EXPECT_EQ(entry(services.internal),
        R"({"cli.secrets_allowed":"true","vault.master-key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})");
    // The legacy entry must stay byte for byte as it was.
    EXPECT_EQ(entry(services.legacy_internal), legacy);
}

TEST_F(InternalStore, PerEntryItemsAreGatheredInServiceOrderThenDeleted)
{
    // The internal service name wins over the other two.
    put(services.internal, "vault.master-key", "from internal");
    put(services.legacy_internal, "vault.master-key", "from legacy");
    put(services.former, "vault.master-key", "from former");
    istore::InternalStore store(kv, services);
    // get returns the text as it is stored; the checks on form and length apply when master_key is
    // called, so these placeholder values are fine here.
    EXPECT_EQ(read_value(store.get("vault.master-key")), "from internal");
    EXPECT_EQ(entry(services.internal), R"({"vault.master-key":"from internal"})");
    // The items that lost are deleted along with the winner, so no stale copy is left under any of
    // the three names.
    for (const auto& service : { services.internal, services.legacy_internal, services.former }) {
        SCOPED_TRACE(service);
        EXPECT_EQ(entry(service, "vault.master-key"), std::nullopt);
    }

    // New names for the second half, where only the former service has an item, to show that the
    // last place in the order is searched too.
    SetUp();
    put(services.former, "vault.master-key", "from former");
    istore::InternalStore from_former(kv, services);
    EXPECT_EQ(read_value(from_former.get("vault.master-key")), "from former");
    EXPECT_EQ(entry(services.former, "vault.master-key"), std::nullopt);
}

TEST_F(InternalStore, NothingAnywhereLoadsEmptyAndWritesNothing)
{
    istore::InternalStore store(kv, services);
    EXPECT_EQ(read_value(store.get("cli.secrets_allowed")), std::nullopt);
    EXPECT_EQ(entry(services.internal), std::nullopt);
    // Removing a key that is not there succeeds, and it must not create an entry holding an empty
    // object.
    ASSERT_TRUE(store.remove("cli.secrets_allowed").has_value());
    EXPECT_EQ(entry(services.internal), std::nullopt);
}

TEST_F(InternalStore, TheCommandLineSwitchIsOnOnlyForExactlyTrue)
{
    // The comparison is exact, with no trimming and no folding of case, so any near miss leaves
    // the switch off. This differs from the master key, where surrounding white space is accepted.
    const std::pair<const char*, cli_secrets::Switch> cases[] = {
        { "true", cli_secrets::Switch::On },
        { "True", cli_secrets::Switch::Off },
        { "TRUE", cli_secrets::Switch::Off },
        { " true", cli_secrets::Switch::Off },
        { "1", cli_secrets::Switch::Off },
        { "", cli_secrets::Switch::Off },
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        SetUp();
        put(services.internal, "store", std::string(R"({"cli.secrets_allowed":")") + text + "\"}");
        istore::InternalStore store(kv, services);
        auto state = cli_secrets::read(store);
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_EQ(*state, expected);
    }
}

TEST_F(InternalStore, TurningTheSwitchOnAndOffRewritesTheWholeStore)
{
    put(services.internal, "store", R"({"vault.master-key":"k"})");
    istore::InternalStore store(kv, services);
    // The entry exists but has no switch key, which reads as off and not as an error.
    EXPECT_EQ(cli_secrets::read(store), cli_secrets::Switch::Off);

    ASSERT_TRUE(cli_secrets::set_enabled(store, cli_secrets::Switch::On).has_value());
    EXPECT_EQ(cli_secrets::read(store), cli_secrets::Switch::On);
    // The whole object is written again, so the unrelated master key must come through unchanged
    // beside the new key.
    EXPECT_EQ(entry(services.internal), R"({"cli.secrets_allowed":"true","vault.master-key":"k"})");

    ASSERT_TRUE(cli_secrets::set_enabled(store, cli_secrets::Switch::Off).has_value());
    EXPECT_EQ(cli_secrets::read(store), cli_secrets::Switch::Off);
    // Turning the switch off removes its key instead of storing another value, which brings the
    // entry back to its first text.
    EXPECT_EQ(entry(services.internal), R"({"vault.master-key":"k"})");
}

TEST_F(InternalStore, SwitchFailuresCarryTheSecretStoreText)
{
    put(services.internal, "store", "garbage");
    istore::InternalStore store(kv, services);
    // A damaged store is reported as an error and not as off, with the store's message passed on
    // unchanged.
    EXPECT_EQ(cli_secrets::read(store), std::unexpected(std::string("secrets unavailable: internal secret store is unreadable")));
    // Saving loads the store first, so it fails for the same reason; the message gets a prefix
    // that names the setting.
    EXPECT_EQ(cli_secrets::set_enabled(store, cli_secrets::Switch::On),
        std::unexpected(std::string("can't save the command-line secrets setting: secrets unavailable: internal secret store is unreadable")));
}

}
