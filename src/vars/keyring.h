#pragma once

#include "store/secrets/secret_error.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// One keyring entry, addressed by a service name and a user name, holding one
// text, on the Secret Service of the D-Bus session bus. The calls block on the
// bus; they may be made from any thread.
//
// Failures: the keyring cannot be reached (no session bus, no Secret Service,
// a locked collection) gives SecretError::Unavailable with the keyring
// client's text in the sentence that tells the user what to install; any
// other failure gives SecretError::Keychain.
namespace quoll::secrets::backend {

// Nothing when no such entry exists.
[[nodiscard]] std::expected<std::optional<std::string>, SecretError> get(std::string_view service, std::string_view user);

// Creates the entry or replaces its text.
[[nodiscard]] std::expected<void, SecretError> set(std::string_view service, std::string_view user, std::string_view text);

// A missing entry counts as removed.
[[nodiscard]] std::expected<void, SecretError> remove(std::string_view service, std::string_view user);

}
