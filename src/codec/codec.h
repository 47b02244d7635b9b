#pragma once

// The one entry point for reading and writing declared records (see record.h)
// in every form they travel in: YAML files, JSON text, parsed JSON values,
// compact and indented JSON text, and sorted in-memory JSON values.

#include "codec/json_reader.h"
#include "codec/record_internal.h"
#include "codec/yaml_reader.h"
#include "codec/yaml_writer.h"

#include <expected>
#include <string>
#include <string_view>

namespace quoll::codec {

template <class T>
[[nodiscard]] std::expected<T, ReadError> from_node(const Node& node)
{
    T value {};
    if (auto error = read_into(node, value))
        return std::unexpected(std::move(*error));
    return value;
}

template <class T>
[[nodiscard]] std::expected<T, ReadError> from_yaml(std::string_view text)
{
    auto node = parse_yaml(text);
    if (!node)
        return std::unexpected(node.error());
    return from_node<T>(*node);
}

template <class T>
[[nodiscard]] std::expected<T, ReadError> from_json_text(std::string_view text)
{
    auto node = parse_json_text(text);
    if (!node)
        return std::unexpected(node.error());
    return from_node<T>(*node);
}

template <class T>
[[nodiscard]] std::expected<T, ReadError> from_json_value(const nlohmann::json& value)
{
    auto node = node_from_json(value);
    if (!node)
        return std::unexpected(node.error());
    return from_node<T>(*node);
}

// No whitespace; only '"', '\\' and characters below U+0020 escaped; invalid
// UTF-8 replaced rather than thrown on.
[[nodiscard]] std::string dump_compact(const nlohmann::ordered_json& value);
// Two spaces per level, "key": value.
[[nodiscard]] std::string dump_indented(const nlohmann::ordered_json& value);

template <class T>
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const T& value)
{
    return write_value(value);
}

// The same text as `dump_compact(to_ordered_json(value))`.
template <class T>
[[nodiscard]] std::string to_json_compact(const T& value)
{
    return write_compact(value);
}

// The same text, for a value that is not needed afterwards: its longest
// text field, when large, is escaped where it lies, so that a large message
// is neither copied nor given fresh memory when its storage has room to
// spare. That field may be left empty.
template <class T>
[[nodiscard]] std::string take_json_compact(T& value)
{
    return take_compact(value);
}

template <class T>
[[nodiscard]] std::string to_json_indented(const T& value)
{
    return dump_indented(write_value(value));
}

// An in-memory value keeps object keys in ascending byte order.
[[nodiscard]] nlohmann::json to_sorted(const nlohmann::ordered_json& value);

template <class T>
[[nodiscard]] nlohmann::json to_json_value(const T& value)
{
    return to_sorted(write_value(value));
}

template <class T>
[[nodiscard]] std::string to_yaml(const T& value)
{
    return emit_yaml(write_value(value));
}

}
