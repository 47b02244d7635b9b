#pragma once

#include "store/secrets/secret_error.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::store {

// The secret store as the workspace store reaches it. The secret store lives
// above the workspace store (it needs the keyring and the vault), so the store
// is handed this interface and the variables layer implements it; the
// process-wide one is `secrets::store_access()`.
class SecretAccess {
public:
    virtual ~SecretAccess() = default;

    // The value stored under `reference`, or nothing when none is stored.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, secrets::SecretError> get(std::string_view reference) = 0;

    // Stores `value` under `reference`, replacing an earlier value.
    [[nodiscard]] virtual std::expected<void, secrets::SecretError> set(std::string_view reference, std::string value) = 0;

    // Deletes the value under `reference`; nothing stored there is no error.
    [[nodiscard]] virtual std::expected<void, secrets::SecretError> remove(std::string_view reference) = 0;

    // Whether a credential text holds a variable token ("{{name}}"): such a
    // text is a template that resolution fills in, and it stays in the file
    // instead of moving into the secret store.
    [[nodiscard]] virtual bool has_var_token(std::string_view text) const = 0;
};

}
