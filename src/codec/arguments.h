#pragma once

#include "codec/codec.h"

#include <expected>
#include <string>
#include <string_view>

namespace quoll::codec {

// Reads one argument of a user-interface command from its JSON argument
// object. A missing key, or null for an argument that is not optional, fails
// with "invalid args `{key}` for command `{command}`: ..." and the command's
// body must not run. An optional argument (std::optional<T>) may be missing.
template <class T>
[[nodiscard]] std::expected<T, std::string> read_argument(const nlohmann::json& arguments, std::string_view key, std::string_view command)
{
    auto prefix = [&] { return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: "; };
    const nlohmann::json* value = nullptr;
    if (arguments.is_object()) {
        auto found = arguments.find(std::string(key));
        if (found != arguments.end())
            value = &*found;
    }
    if (!value) {
        if constexpr (IsOptional<T>::value)
            return T {};
        return std::unexpected(prefix() + "command " + std::string(command) + " missing required key " + std::string(key));
    }
    auto read = from_json_value<T>(*value);
    if (!read)
        return std::unexpected(prefix() + read.error().message());
    return std::move(*read);
}

}
