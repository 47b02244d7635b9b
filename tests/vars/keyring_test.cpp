/*
 * Drives the keyring backend's `get`, `set` and `remove` against a private gnome-keyring and
 * checks the outcome through the same calls or through the `secret-tool` command. The keyring is
 * shared by way of `KeyringPeer::shared()`, so each test takes a fresh service name to keep its
 * entries apart. A missing entry is a success that holds an empty optional, which is why reads are
 * checked in two steps.
 */
#include "vars/keyring.h"

#include "keyring_peer.h"

#include <gtest/gtest.h>

namespace backend = quoll::secrets::backend;
using quoll::test::command_output;
using quoll::test::fresh_service_stem;
using quoll::test::KeyringPeer;

namespace {

class Keyring : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(KeyringPeer::shared().ready()) << "no private gnome-keyring could be started"; }
};

TEST_F(Keyring, EntriesRoundTripAndAMissingEntryIsNoValue)
{
    std::string service = fresh_service_stem();
    auto missing = backend::get(service, "user");
    ASSERT_TRUE(missing.has_value()) << missing.error().message();
    EXPECT_FALSE(missing->has_value());

    // Each value replaces the one before it under the same service and user. The empty string has
    // to come back as a present value, not as a missing entry. The last value needs its explicit
    // length of 10 (3 + 1 + 6 characters), or the string would end at the nul.
    const std::string values[] = { "first", "second \xE2\x80\x94 with UTF-8", "", std::string("nul\0inside", 10) };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(backend::set(service, "user", value).has_value());
        auto read = backend::get(service, "user");
        ASSERT_TRUE(read.has_value()) << read.error().message();
        EXPECT_EQ(*read, value);
    }
    // Another user name under the same service is another entry.
    auto other = backend::get(service, "other");
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->has_value());
}

TEST_F(Keyring, RemovingDeletesTheEntryAndAMissingOneCountsAsRemoved)
{
    std::string service = fresh_service_stem();
    ASSERT_TRUE(backend::set(service, "user", "value").has_value());
    ASSERT_TRUE(backend::remove(service, "user").has_value());
    auto read = backend::get(service, "user");
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(backend::remove(service, "user").has_value());
}

// Entries of earlier versions are found only under the same attributes, so
// the mapping is checked against another Secret Service client.
TEST_F(Keyring, ServiceAndUserAreTheItemAttributesServiceAndUsername)
{
    std::string service = fresh_service_stem();
    ASSERT_TRUE(backend::set(service, "someone", "written by us").has_value());
    EXPECT_EQ(command_output("secret-tool lookup service '" + service + "' username someone"), "written by us");

    // `printf` without `\n` keeps a line end out of the text piped to the other client.
    ASSERT_TRUE(command_output("printf 'written elsewhere' | secret-tool store --label=x service '" + service
        + "' username other").has_value());
    EXPECT_EQ(quoll::test::read_value(backend::get(service, "other")), "written elsewhere");
}

}
