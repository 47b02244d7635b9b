#pragma once

#include "store/secrets/secret_error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The one place where secret values are read, written and deleted by their
// reference. Values live in the encrypted vault; its key lives in the system
// keyring. Values that the former identity kept in the keyring, one entry per
// reference, are still found and move into the vault when read.
//
// References beginning with "vault." or "cli." (case-sensitive, dot
// included) name the internal store's own entries: every operation refuses
// them with SecretError::Reserved and touches nothing.
//
// Until the vault path has been set in this process (init), every operation
// on an ordinary reference fails with "secrets unavailable: the secrets vault
// is not available in this process".
namespace quoll::secrets {

// The value, or nothing when none is stored anywhere.
[[nodiscard]] std::expected<std::optional<std::string>, SecretError> get(std::string_view reference);

[[nodiscard]] std::expected<void, SecretError> set(std::string_view reference, std::string value);

// Removing a reference held nowhere succeeds without writing anything.
[[nodiscard]] std::expected<void, SecretError> remove(std::string_view reference);

// Records where the vault lives; only the first call counts.
void init(std::filesystem::path vault_path);

// "secrets.vault" in the application data directory; nothing without a base
// data folder.
[[nodiscard]] std::optional<std::filesystem::path> headless_vault_path();

// Opens the vault on a detached thread, so that the keyring call and the
// decryption are done before the first request needs a secret.
void prewarm();

}
