#pragma once

#include "store/secrets/secret_error.h"
#include "vars/internal_store.h"
#include "vars/vault.h"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The process's one open vault, opened on first use with the key from the
// internal store, and every operation on it.
namespace quoll::secrets::vstore {

// Where the vault lives. Set once; later paths are ignored, so that no caller
// can move an open vault under another's feet.
class PathSlot {
public:
    void set_once(std::filesystem::path path);
    [[nodiscard]] std::optional<std::filesystem::path> get() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::filesystem::path> m_path;
};

// Initialised exactly once, to the open vault or to the text saying why it
// could not be opened; concurrent first users wait for that one attempt, and
// its outcome stays for the life of the cell.
class Cell {
public:
    Cell(const PathSlot& path, istore::InternalStore& store);

    // Opens the vault unless that was done or tried already.
    void initialise();

    // Each fails with SecretError::Unavailable carrying the cell's failure
    // text, or with SecretError::Vault when a save fails.
    [[nodiscard]] std::expected<std::optional<std::string>, SecretError> get(std::string_view reference);
    [[nodiscard]] std::expected<void, SecretError> set(const std::string& reference, std::string value);
    [[nodiscard]] std::expected<void, SecretError> remove(const std::string& reference);

private:
    void open_vault();

    const PathSlot& m_path;
    istore::InternalStore& m_store;
    std::once_flag m_once;
    std::optional<std::string> m_failure;
    // Held for each whole operation, the file's encrypted write included, so
    // that each save stores one complete state.
    std::mutex m_vault_mutex;
    std::optional<vault::Vault> m_vault;
};

// The process-wide path and cell.
[[nodiscard]] PathSlot& path();
[[nodiscard]] Cell& cell();

}
