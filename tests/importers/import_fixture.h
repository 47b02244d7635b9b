#pragma once

// A workspace folder to import into, the secret store on a private keyring
// (with a vault of its own for the whole test program), and small readers of
// what an import wrote.

#include "codec/codec.h"
#include "importers/document.h"
#include "store/files/environment.h"
#include "store/files/folder_settings.h"
#include "store/files/stored_request.h"
#include "store/files/yaml_file.h"
#include "support/temp_folder.h"
#include "vars/keyring_peer.h"
#include "vars/secret_access.h"
#include "vars/secrets.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quoll::test {

inline bool import_secret_store_ready()
{
    static const bool ready = [] {
        if (!KeyringPeer::shared().ready())
            return false;
        static TempFolder vault_folder("quoll-importers-vault");
        secrets::init(vault_folder.path() / "secrets.vault");
        return true;
    }();
    return ready;
}

// Every file and folder below `root`, relative, sorted; folders end in "/".
inline std::vector<std::string> tree_of(const std::filesystem::path& root)
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string relative = std::filesystem::relative(entry.path(), root).string();
        out.push_back(entry.is_directory() ? relative + "/" : relative);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(import_secret_store_ready()) << "no private gnome-keyring could be started";
    }

    store::SecretAccess& access() { return secrets::store_access(); }

    std::filesystem::path write(const std::string& relative, std::string_view text) const
    {
        return m_scratch.write(relative, text);
    }

    template <class T>
    T read(const std::filesystem::path& path)
    {
        auto record = store::read_yaml<T>(path);
        EXPECT_TRUE(record) << (record ? "" : record.error().message());
        return record ? *record : T {};
    }

    TempFolder m_scratch { "quoll-import" };
    std::filesystem::path m_root = m_scratch.folder("workspace");
};

}
