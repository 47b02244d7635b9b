#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The JSON form shared by the vault's plaintext and the internal store's
// keyring entry: one object whose members are all texts.
namespace quoll::secrets {

using TextMap = std::map<std::string, std::string, std::less<>>;

// Nothing when `json` is not exactly one JSON object whose values are all
// strings (trailing text, invalid UTF-8 and any other value type included).
// A member named twice keeps its last value.
[[nodiscard]] std::optional<TextMap> parse_text_map(std::string_view json);

// The compact JSON object, members in ascending byte order of their names.
// Fails with the JSON writer's text when a name or value is not valid UTF-8:
// replacing the bytes would silently change a secret.
[[nodiscard]] std::expected<std::string, std::string> write_text_map(const TextMap& map);

}
