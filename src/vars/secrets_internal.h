#pragma once

#include "store/secrets/secret_error.h"
#include "vars/vault_store.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The secret store's operations over a given vault cell and former-identity
// service name; the public functions pass the process-wide ones.
namespace quoll::secrets {

struct Sources {
    vstore::Cell& vault;
    std::string former_service; // where the former identity kept one entry per reference
};

[[nodiscard]] bool is_reserved(std::string_view reference);

[[nodiscard]] std::expected<std::optional<std::string>, SecretError> get(Sources& sources, std::string_view reference);
[[nodiscard]] std::expected<void, SecretError> set(Sources& sources, std::string_view reference, std::string value);
[[nodiscard]] std::expected<void, SecretError> remove(Sources& sources, std::string_view reference);

}
