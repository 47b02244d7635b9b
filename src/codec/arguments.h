#pragma once

// Reading the keyed arguments of user-interface commands, with the texts
// every command answers a bad argument with:
//   invalid args `{key}` for command `{command}`: {reason}
// where the reason is "command {command} missing required key {key}" or the
// record reader's message. The command's body must not run on an error.

#include "codec/codec.h"

#include <expected>
#include <string>
#include <string_view>

namespace quoll::codec {

[[nodiscard]] inline std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The argument from `member`, the argument object's member under `key`, or
// null when the object has none. A missing member is an absent optional
// argument (std::optional<T>) and an error for any other; a null member is
// read like any other value, so only an optional takes it.
template <class T>
[[nodiscard]] std::expected<T, std::string> read_argument_member(const Node* member, std::string_view key,
    std::string_view command)
{
    if (!member) {
        if constexpr (IsOptional<T>::value)
            return T {};
        return std::unexpected(invalid_args(key, command,
            "command " + std::string(command) + " missing required key " + std::string(key)));
    }
    T value {};
    if (auto error = read_into(*member, value))
        return std::unexpected(invalid_args(key, command, error->message()));
    return value;
}

// The same from an already parsed argument object.
template <class T>
[[nodiscard]] std::expected<T, std::string> read_argument(const nlohmann::json& arguments, std::string_view key, std::string_view command)
{
    const nlohmann::json* value = nullptr;
    if (arguments.is_object()) {
        auto found = arguments.find(std::string(key));
        if (found != arguments.end())
            value = &*found;
    }
    if (!value)
        return read_argument_member<T>(nullptr, key, command);
    auto node = node_from_json(*value);
    if (!node)
        return std::unexpected(invalid_args(key, command, node.error().message()));
    return read_argument_member<T>(&*node, key, command);
}

}
