#pragma once

#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

// What the purge and the reference scan share: how a folder is listed and
// what kind of workspace file a name denotes.
namespace quoll::store {

enum class SecretFileKind {
    Environment, // "<name>.env.yaml"
    Request,     // "<stem>.request.yaml"
    Settings,    // exactly "settings.yaml"
    Other,       // no secrets; also a name that is not valid UTF-8
};

[[nodiscard]] SecretFileKind secret_file_kind(const std::filesystem::path& file);

// The folder's entries, hidden ones included, sorted by name byte for byte
// so that a walk visits them in the same order on every run. Failing to open
// the folder or to read one of its entries is `Io` naming the folder.
[[nodiscard]] std::expected<std::vector<std::filesystem::directory_entry>, StoreError> list_folder(
    const std::filesystem::path& folder);

}
