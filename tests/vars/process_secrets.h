#pragma once

// The process-wide secret store, for tests of code that reads it through
// `secrets::get`: the private keyring peer, and a vault in a folder of its
// own that lives as long as the test program. The vault path can be set only
// once per process, so every test shares it; tests keep apart by using fresh
// references.

#include "keyring_peer.h"
#include "scratch_folder.h"
#include "util/uuid.h"
#include "vars/secrets.h"

#include <gtest/gtest.h>

#include <string>

namespace quoll::test {

inline bool process_secrets_ready()
{
    static const bool ready = [] {
        if (!KeyringPeer::shared().ready())
            return false;
        static TempFolder folder;
        secrets::init(folder.path() / "secrets.vault");
        return true;
    }();
    return ready;
}

// A reference no other test has used, holding `value`.
inline std::string store_secret(const std::string& value)
{
    std::string reference = quoll::uuid::new_v4();
    auto stored = secrets::set(reference, value);
    EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error().message());
    return reference;
}

}
