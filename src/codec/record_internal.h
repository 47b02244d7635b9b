#pragma once

// The readers and writers that follow from a record's declaration: templates
// over `Record<T>`, `Union<V>`, `Enum<E>` and `TextForm<T>`. Callers outside
// the codec reach them through codec.h.

#include "codec/record.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace quoll::codec {

template <class T> constexpr std::string_view integer_name()
{
    if constexpr (std::is_same_v<T, uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, int64_t>) return "i64";
    else static_assert(ALWAYS_FALSE<T>, "unsupported integer width");
}

// Shared, non-template pieces of the readers.
namespace detail {
[[nodiscard]] std::optional<ReadError> read_string(const Node& node, std::string& out);
[[nodiscard]] std::optional<ReadError> read_bool(const Node& node, bool& out);
[[nodiscard]] std::optional<ReadError> read_integer(const Node& node, bool& negative, uint64_t& magnitude, std::string_view expected);
[[nodiscard]] std::optional<ReadError> read_double(const Node& node, double& out);
[[nodiscard]] std::optional<ReadError> read_json(const Node& node, nlohmann::json& out);
// The tag of a union: a YAML scalar of any look is its text; a typed value
// must be a string, except that replayed union contents may name a variant
// by its index, as an unsigned integer.
struct VariantTag {
    std::string name;
    std::optional<uint64_t> index;
    bool negative = false; // an integer tag below zero, kept for the message
};
[[nodiscard]] std::optional<ReadError> read_union_tag(const Node& node, VariantTag& out);
// The variant text of a data-less enumeration: a YAML scalar or a string.
[[nodiscard]] std::optional<ReadError> read_enum_name(const Node& node, std::string& out);
// YAML's empty node: an empty list, an empty map, a record without keys.
[[nodiscard]] bool is_empty_yaml_node(const Node& node);
// The text of a mapping key (a string or any scalar), or nothing for other keys.
[[nodiscard]] const std::string* key_text(const Node& key);
// Whether a key is a field position (an integer, as YAML inside a union allows).
[[nodiscard]] std::optional<size_t> key_position(const Node& key);
[[nodiscard]] ReadError trailing_characters(const Node& where);
[[nodiscard]] Node union_contents(const Node& node); // held-back entries typed by their look
[[nodiscard]] nlohmann::ordered_json to_ordered(const nlohmann::json& value);
}

template <class T> [[nodiscard]] std::optional<ReadError> read_into(const Node& node, T& out);
template <class T> [[nodiscard]] nlohmann::ordered_json write_value(const T& value);

// Calls `visit(field)` for the field at `index` of a record.
template <class T, class Visit>
bool visit_field(size_t index, Visit&& visit)
{
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return ((index == I ? (visit(std::get<I>(Record<T>::fields)), true) : false) || ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(Record<T>::fields)>>());
}

template <class T> constexpr size_t field_count() { return std::tuple_size_v<decltype(Record<T>::fields)>; }

template <class T>
std::optional<size_t> find_field(std::string_view name)
{
    std::optional<size_t> found;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (void)((!found && std::get<I>(Record<T>::fields).answers_to(name) ? (found = I, true) : false) || ...);
    }(std::make_index_sequence<field_count<T>()>());
    return found;
}

// A union alternative is a "struct variant" named "Union::Variant"; every
// other record a "struct".
template <class T> concept IsUnionAlternative = requires { Record<T>::tag; };

template <class T>
std::string record_expectation()
{
    if constexpr (IsUnionAlternative<T>)
        return "struct variant " + std::string(Record<T>::name);
    return "struct " + std::string(Record<T>::name);
}

// "struct KeyValue with 3 elements", "struct variant RequestBody::FormUrlencoded with 1 element".
template <class T>
std::string record_length_expectation()
{
    constexpr size_t count = field_count<T>();
    return record_expectation<T>() + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

template <class T>
std::optional<ReadError> read_record_entries(const Node& node, T& out)
{
    constexpr size_t count = field_count<T>();
    std::array<bool, count + 1> seen {};
    for (const auto& entry : node.entries) {
        std::optional<size_t> index;
        if (auto position = detail::key_position(entry.key))
            index = *position < count ? std::optional(*position) : std::nullopt;
        else if (auto* name = detail::key_text(entry.key))
            index = find_field<T>(*name);
        else if (count > 0)
            return invalid_type(entry.key, "field identifier"); // null, a boolean, a negative or fractional number, a collection
        if (!index)
            continue; // keys a record does not define are skipped with their whole value
        std::optional<ReadError> error;
        visit_field<T>(*index, [&](const auto& field) {
            if (seen[*index]) {
                error = duplicate_field(field.key, entry.key);
                return;
            }
            seen[*index] = true;
            error = read_into(entry.value, out.*(field.member));
        });
        if (error)
            return error;
    }
    std::optional<ReadError> error;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (void)((!error && !seen[I] && std::get<I>(Record<T>::fields).is_required
                 ? (error = missing_field(std::get<I>(Record<T>::fields).key, node), true)
                 : false)
            || ...);
    }(std::make_index_sequence<count>());
    return error;
}

template <class T>
std::optional<ReadError> read_record_positional(const Node& node, T& out)
{
    constexpr size_t count = field_count<T>();
    const auto& items = node.items;
    if (items.size() > count) {
        if (node.origin == Node::Origin::JsonText)
            return detail::trailing_characters(items[count]);
        // Union contents were held back and replayed: the reader knows how
        // many values the record takes.
        if (node.origin == Node::Origin::Content)
            return invalid_length(items.size(), std::to_string(count) + (count == 1 ? " element" : " elements") + " in sequence", node);
        return invalid_length(items.size(), "fewer elements in array", node);
    }
    std::optional<ReadError> error;
    for (size_t i = 0; i < count && !error; ++i) {
        visit_field<T>(i, [&](const auto& field) {
            if (i < items.size()) {
                error = read_into(items[i], out.*(field.member));
                return;
            }
            if (field.is_required || field.is_required_in_sequence)
                error = invalid_length(items.size(), record_length_expectation<T>(), node);
        });
    }
    return error;
}

template <class T>
std::optional<ReadError> read_record(const Node& node, T& out)
{
    if (node.kind == Node::Kind::Mapping)
        return read_record_entries(node, out);
    if (detail::is_empty_yaml_node(node)) {
        Node empty = node;
        empty.kind = Node::Kind::Mapping;
        return read_record_entries(empty, out);
    }
    // The positional shape is for JSON and union contents; YAML records are mappings.
    if (node.kind == Node::Kind::Sequence && node.origin != Node::Origin::Yaml)
        return read_record_positional(node, out);
    return invalid_type(node, record_expectation<T>());
}

template <class A>
constexpr bool alternative_answers_to(std::string_view tag)
{
    if (Record<A>::tag == tag)
        return true;
    if constexpr (requires { Record<A>::tag_aliases; })
        for (auto other : Record<A>::tag_aliases)
            if (other == tag)
                return true;
    return false;
}

// Every accepted tag, alternative by alternative in declaration order; an
// alternative's own tag and its other names in ascending byte order, as
// "`graphQl`, `graphql`" and "`oAuth2`, `oauth2`".
template <class V>
std::string union_tags_expected()
{
    std::vector<std::string_view> names;
    [&]<class... A>(std::type_identity<std::variant<A...>>) {
        auto add = [&]<class Alt>(std::type_identity<Alt>) {
            size_t first = names.size();
            names.push_back(Record<Alt>::tag);
            if constexpr (requires { Record<Alt>::tag_aliases; })
                for (auto other : Record<Alt>::tag_aliases)
                    names.push_back(other);
            std::sort(names.begin() + first, names.end());
        };
        (add(std::type_identity<A> {}), ...);
    }(std::type_identity<V> {});
    return list_expected_names(names.data(), names.size());
}

// Reads the alternative that `tag` names (by text or by index) from
// `contents` (a mapping or a positional sequence).
template <class V>
std::optional<ReadError> read_union_alternative(const detail::VariantTag& tag, const Node& tag_node, const Node& contents, V& out)
{
    constexpr size_t alternatives = std::variant_size_v<V>;
    if (tag.index && (tag.negative || *tag.index >= alternatives))
        return invalid_value("integer `" + std::string(tag.negative ? "-" : "") + std::to_string(*tag.index) + "`",
            "variant index 0 <= i < " + std::to_string(alternatives), tag_node);
    std::optional<ReadError> error;
    bool found = false;
    size_t position = 0;
    [&]<class... A>(std::type_identity<std::variant<A...>>) {
        auto attempt = [&]<class Alt>(std::type_identity<Alt>) {
            bool named = tag.index ? *tag.index == position : alternative_answers_to<Alt>(tag.name);
            ++position;
            if (found || !named)
                return;
            found = true;
            Alt value {};
            error = contents.kind == Node::Kind::Sequence ? read_record_positional(contents, value)
                                                          : read_record_entries(contents, value);
            if (!error)
                out = std::move(value);
        };
        (attempt(std::type_identity<A> {}), ...);
    }(std::type_identity<V> {});
    if (!found)
        return unknown_variant(tag.name, union_tags_expected<V>(), tag_node);
    return error;
}

template <class V>
std::optional<ReadError> read_union(const Node& node, V& out)
{
    constexpr std::string_view tag_key = Union<V>::tag_key;
    std::string expected = "internally tagged enum " + std::string(Union<V>::name);
    if (node.kind == Node::Kind::Sequence) {
        // The positional shape: the tag, then the variant's values in order.
        if (node.items.empty())
            return missing_field(tag_key, node);
        detail::VariantTag tag;
        if (auto error = detail::read_union_tag(node.items[0], tag))
            return error;
        Node contents = detail::union_contents(node);
        contents.items.erase(contents.items.begin());
        return read_union_alternative(tag, node.items[0], contents, out);
    }
    if (node.kind != Node::Kind::Mapping)
        return invalid_type(node, expected);

    const Entry* tag_entry = nullptr;
    for (const auto& entry : node.entries) {
        auto* name = detail::key_text(entry.key);
        if (!name || *name != tag_key)
            continue;
        if (tag_entry)
            return duplicate_field(tag_key, entry.key);
        tag_entry = &entry;
    }
    if (!tag_entry)
        return missing_field(tag_key, node);
    detail::VariantTag tag;
    if (auto error = detail::read_union_tag(tag_entry->value, tag))
        return error;
    Node held_back = node;
    held_back.entries.clear();
    for (const auto& entry : node.entries)
        if (&entry != tag_entry)
            held_back.entries.push_back(entry);
    return read_union_alternative(tag, tag_entry->value, detail::union_contents(held_back), out);
}

template <class E>
std::optional<ReadError> read_enum(const Node& node, E& out)
{
    std::string text;
    const Node* name_node = &node;
    // The one-key mapping form ({header: ~}) is accepted though never written;
    // a unit variant carries nothing, so its one value must be null.
    if (node.kind == Node::Kind::Mapping) {
        if (node.entries.size() != 1)
            return invalid_value("map", "map with a single key", node);
        if (!is_null_scalar(node.entries[0].value))
            return invalid_type(node.entries[0].value, "unit variant");
        name_node = &node.entries[0].key;
    }
    if (auto error = detail::read_enum_name(*name_node, text))
        return error;
    for (const auto& [value, name] : Enum<E>::variants) {
        if (name == text) {
            out = value;
            return std::nullopt;
        }
    }
    std::vector<std::string_view> names;
    for (const auto& variant : Enum<E>::variants)
        names.push_back(variant.second);
    return unknown_variant(text, list_expected_names(names.data(), names.size()), *name_node);
}

template <class T>
std::optional<ReadError> read_into(const Node& node, T& out)
{
    if constexpr (std::is_same_v<T, std::string>) {
        return detail::read_string(node, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return detail::read_bool(node, out);
    } else if constexpr (std::is_integral_v<T>) {
        bool negative = false;
        uint64_t magnitude = 0;
        constexpr auto expected = integer_name<T>();
        if (auto error = detail::read_integer(node, negative, magnitude, expected))
            return error;
        std::string shown = (negative ? "-" : "") + std::to_string(magnitude);
        if constexpr (std::is_unsigned_v<T>) {
            if (negative || magnitude > std::numeric_limits<T>::max())
                return invalid_value("integer `" + shown + "`", expected, node);
            out = static_cast<T>(magnitude);
        } else {
            uint64_t limit = negative ? uint64_t(std::numeric_limits<T>::max()) + 1 : uint64_t(std::numeric_limits<T>::max());
            if (magnitude > limit)
                return invalid_value("integer `" + shown + "`", expected, node);
            out = negative ? static_cast<T>(-static_cast<int64_t>(magnitude - 1) - 1) : static_cast<T>(magnitude);
        }
        return std::nullopt;
    } else if constexpr (std::is_floating_point_v<T>) {
        double value = 0;
        if (auto error = detail::read_double(node, value))
            return error;
        out = static_cast<T>(value);
        return std::nullopt;
    } else if constexpr (IsOptional<T>::value) {
        if (is_null_scalar(node)) {
            out.reset();
            return std::nullopt;
        }
        typename T::value_type value {};
        if (auto error = read_into(node, value))
            return error;
        out = std::move(value);
        return std::nullopt;
    } else if constexpr (IsVector<T>::value) {
        if (detail::is_empty_yaml_node(node)) {
            out.clear();
            return std::nullopt;
        }
        if (node.kind != Node::Kind::Sequence)
            return invalid_type(node, "a sequence");
        T list;
        list.reserve(node.items.size());
        for (const auto& item : node.items) {
            typename T::value_type value {};
            if (auto error = read_into(item, value))
                return error;
            list.push_back(std::move(value));
        }
        out = std::move(list);
        return std::nullopt;
    } else if constexpr (IsStringMap<T>::value) {
        if (detail::is_empty_yaml_node(node)) {
            out.clear();
            return std::nullopt;
        }
        if (node.kind != Node::Kind::Mapping)
            return invalid_type(node, "a map");
        T map;
        for (const auto& entry : node.entries) {
            std::string key;
            if (auto error = detail::read_string(entry.key, key))
                return error;
            typename T::mapped_type value {};
            if (auto error = read_into(entry.value, value))
                return error;
            map.insert_or_assign(std::move(key), std::move(value)); // a name given twice keeps its last value
        }
        out = std::move(map);
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return detail::read_json(node, out);
    } else if constexpr (IsEnum<T>) {
        return read_enum(node, out);
    } else if constexpr (IsTextForm<T>) {
        std::string text;
        if (auto error = detail::read_string(node, text))
            return error;
        auto parsed = TextForm<T>::parse(text);
        if (!parsed)
            return rejected_text(std::move(parsed.error()), node);
        out = std::move(*parsed);
        return std::nullopt;
    } else if constexpr (IsUnion<T>) {
        return read_union(node, out);
    } else if constexpr (IsRecord<T>) {
        return read_record(node, out);
    } else {
        static_assert(ALWAYS_FALSE<T>, "no reader for this type: declare it with codec::Record, Union or Enum");
    }
}

template <class T>
nlohmann::ordered_json write_record_fields(const T& value, nlohmann::ordered_json& object)
{
    std::apply(
        [&](const auto&... fields) {
            [[maybe_unused]] auto write_one = [&](const auto& field) {
                const auto& member = value.*(field.member);
                if (field.omit && field.omit(member))
                    return;
                object[std::string(field.key)] = write_value(member);
            };
            (write_one(fields), ...);
        },
        Record<T>::fields);
    return object;
}

template <class T>
nlohmann::ordered_json write_value(const T& value)
{
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
        return nlohmann::ordered_json(value);
    } else if constexpr (IsOptional<T>::value) {
        if (!value)
            return nullptr;
        return write_value(*value);
    } else if constexpr (IsVector<T>::value) {
        auto array = nlohmann::ordered_json::array();
        for (const auto& item : value)
            array.push_back(write_value(item));
        return array;
    } else if constexpr (IsStringMap<T>::value) {
        auto object = nlohmann::ordered_json::object();
        for (const auto& [key, item] : value)
            object[key] = write_value(item);
        return object;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return detail::to_ordered(value);
    } else if constexpr (IsTextForm<T>) {
        return std::string(TextForm<T>::print(value));
    } else if constexpr (IsEnum<T>) {
        for (const auto& [variant, name] : Enum<T>::variants)
            if (variant == value)
                return std::string(name);
        return nullptr;
    } else if constexpr (IsUnion<T>) {
        auto object = nlohmann::ordered_json::object();
        std::visit(
            [&](const auto& alternative) {
                using Alt = std::decay_t<decltype(alternative)>;
                object[std::string(Union<T>::tag_key)] = std::string(Record<Alt>::tag);
                write_record_fields(alternative, object);
            },
            value);
        return object;
    } else if constexpr (IsRecord<T>) {
        auto object = nlohmann::ordered_json::object();
        return write_record_fields(value, object);
    } else {
        static_assert(ALWAYS_FALSE<T>, "no writer for this type: declare it with codec::Record, Union or Enum");
    }
}

}
