/*
 * Reads and writes declared types by recursion over their C++ type. read_into picks a reader at
 * compile time; records, unions and containers call it again for their parts, and the first error
 * travels straight back up. A union finds its tag first, holds back the other values, and hands
 * them to the record reader of the alternative named. Writing has two paths that must give the
 * same bytes: write_value builds an ordered JSON value, and append_compact puts text straight into
 * a string, falling back to write_value where it has no form of its own. Field order, omission
 * rules and keys come from the same Record declaration in each path.
 */
#pragma once

// The readers and writers that follow from a record's declaration: templates
// over `Record<T>`, `Union<V>`, `Enum<E>` and `TextForm<T>`. Callers outside
// the codec reach them through codec.h.

#include "codec/record.h"
#include "util/json_string.h"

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

// The name appears in error messages as the expected type. Types are matched exactly and not by
// width: where int64_t is `long`, a `long long` field ends in the static_assert.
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
// On failure these readers return the error with the position of the node, so callers pass it on
// unchanged.
[[nodiscard]] std::optional<ReadError> read_string(const Node& node, std::string& out);
[[nodiscard]] std::optional<ReadError> read_bool(const Node& node, bool& out);
// Does no range check for the target type; read_into does that with its own limits.
[[nodiscard]] std::optional<ReadError> read_integer(const Node& node, bool& negative, uint64_t& magnitude, std::string_view expected);
[[nodiscard]] std::optional<ReadError> read_double(const Node& node, double& out);
[[nodiscard]] std::optional<ReadError> read_json(const Node& node, nlohmann::json& out);
// The tag of a union: a YAML scalar of any look is its text; a typed value
// must be a string, except that replayed union contents may name a variant
// by its index, as an unsigned integer.
struct VariantTag {
    // Compared with the tags and aliases of the alternatives when no index is set.
    std::string name;
    // When set, it picks the alternative by its place in the variant and the name is not compared.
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
// Takes the first surplus value, so that the position shown is the place where the input should
// have ended.
[[nodiscard]] ReadError trailing_characters(const Node& where);
// Returns a copy that the caller may change, as read_union does when it removes the tag.
[[nodiscard]] Node union_contents(const Node& node); // held-back entries typed by their look
[[nodiscard]] nlohmann::ordered_json to_ordered(const nlohmann::json& value);
}

// Calls `visit(field)` for the field at `index` of a record.
template <class T, class Visit>
bool visit_field(size_t index, Visit&& visit)
{
    // The fields have different types, so a runtime index cannot subscript the tuple; the fold
    // compares it with each constant index instead and stops at the match. For an index past the
    // last field, visit is not called and the result is false.
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return ((index == I ? (visit(std::get<I>(Record<T>::fields)), true) : false) || ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(Record<T>::fields)>>());
}

template <class T> constexpr size_t field_count() { return std::tuple_size_v<decltype(Record<T>::fields)>; }

template <class T>
std::optional<size_t> find_field(std::string_view name)
{
    // Once set, `found` blocks further matches, so if two fields answered to one name the first
    // declared would win. Aliases count the same as the key.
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
    // The caller passes a freshly initialised record: a field with no entry is left alone, which
    // is how the struct's member initialisers act as defaults. After an error, the fields read so
    // far stay changed.
    constexpr size_t count = field_count<T>();
    // The extra slot keeps the array from being empty for a record without fields.
    std::array<bool, count + 1> seen {};
    for (const auto& entry : node.entries) {
        std::optional<size_t> index;
        // An integer key is a field position. One past the last field is skipped like an unknown
        // name: with 3 fields, key 2 reads the third and key 3 is ignored.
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
            // Seen marks belong to the field and not to the spelling, so a key and its alias in
            // one mapping are a duplicate. The message names the main key, and the position is
            // that of the second entry.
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
    // Missing fields can be known only after the last entry. The first one in declaration order is
    // reported, at the position of the record itself, since there is no key to point to.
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
    // Checked before a value is read, so a surplus value is reported even when an earlier one has
    // the wrong type.
    if (items.size() > count) {
        // For JSON text the position is that of the first surplus value: with 3 fields and 5
        // items, items[3].
        if (node.origin == Node::Origin::JsonText)
            return detail::trailing_characters(items[count]);
        // Union contents were held back and replayed: the reader knows how
        // many values the record takes.
        if (node.origin == Node::Origin::Content)
            return invalid_length(items.size(), std::to_string(count) + (count == 1 ? " element" : " elements") + " in sequence", node);
        return invalid_length(items.size(), "fewer elements in array", node);
    }
    std::optional<ReadError> error;
    // Runs over the fields and not the items, so that fields beyond the end of the array get
    // checked. If only the first of 3 fields is required, one item is enough and the other two
    // keep their defaults, while an empty array fails with length 0.
    for (size_t i = 0; i < count && !error; ++i) {
        visit_field<T>(i, [&](const auto& field) {
            if (i < items.size()) {
                error = read_into(items[i], out.*(field.member));
                return;
            }
            // A field marked required_in_sequence may be missing from a mapping, but here its slot
            // has to be filled.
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
    // A record with nothing written after its key is read as a mapping without entries. Its
    // defaults then apply, and a required field is reported as missing instead of the whole node
    // as a wrong type.
    if (detail::is_empty_yaml_node(node)) {
        // The copy keeps the position, which a missing field's error needs.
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
    // The comparison is exact, so another capitalisation of a tag needs its own alias.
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
            // Marks where this alternative's names start, so that the sort leaves the names of
            // earlier alternatives in place.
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
    // Must come before the search: it ensures that an index always finds an alternative below.
    // With 3 alternatives, index 3 and index -1 both fail with \"variant index 0 <= i < 3\".
    if (tag.index && (tag.negative || *tag.index >= alternatives))
        return invalid_value("integer `" + std::string(tag.negative ? "-" : "") + std::to_string(*tag.index) + "`",
            "variant index 0 <= i < " + std::to_string(alternatives), tag_node);
    std::optional<ReadError> error;
    bool found = false;
    size_t position = 0;
    [&]<class... A>(std::type_identity<std::variant<A...>>) {
        auto attempt = [&]<class Alt>(std::type_identity<Alt>) {
            bool named = tag.index ? *tag.index == position : alternative_answers_to<Alt>(tag.name);
            // Counts each alternative, including those passed over, so it has to move before the
            // early return.
            ++position;
            if (found || !named)
                return;
            // Set before the contents are read, so a failure inside the alternative is reported as
            // itself and not as an unknown variant.
            found = true;
            // Read into a local value that starts from the alternative's defaults; `out` keeps its
            // old value if reading fails.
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
    // The tag may stand anywhere in a mapping, so the entries are searched for it before the
    // others are read. Unlike a field key, the tag key has no aliases.
    constexpr std::string_view tag_key = Union<V>::tag_key;
    std::string expected = "internally tagged enum " + std::string(Union<V>::name);
    if (node.kind == Node::Kind::Sequence) {
        // The positional shape: the tag, then the variant's values in order.
        if (node.items.empty())
            return missing_field(tag_key, node);
        detail::VariantTag tag;
        // The tag is read from the original node, before the contents are typed by their look: a
        // YAML tag written 1 is still the text `1` here and names a variant, not an index.
        if (auto error = detail::read_union_tag(node.items[0], tag))
            return error;
        Node contents = detail::union_contents(node);
        // With the tag gone, item 0 lines up with the alternative's first field.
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
        // The search runs on after the first tag so that a second one is refused rather than
        // ignored.
        if (tag_entry)
            return duplicate_field(tag_key, entry.key);
        tag_entry = &entry;
    }
    if (!tag_entry)
        return missing_field(tag_key, node);
    detail::VariantTag tag;
    if (auto error = detail::read_union_tag(tag_entry->value, tag))
        return error;
    // Keeps the node's kind, origin and position, which later errors and the choice of typing
    // depend on; only the entries are replaced.
    Node held_back = node;
    held_back.entries.clear();
    // Compares addresses, so exactly the tag's own entry is left out.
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
        // From here on the key is the name, and an unknown variant is reported at the key's
        // position.
        name_node = &node.entries[0].key;
    }
    if (auto error = detail::read_enum_name(*name_node, text))
        return error;
    // If two entries carry the same name, the first listed is the value read.
    for (const auto& [value, name] : Enum<E>::variants) {
        if (name == text) {
            out = value;
            return std::nullopt;
        }
    }
    // Built only on failure; the names appear in the order of the declaration.
    std::vector<std::string_view> names;
    for (const auto& variant : Enum<E>::variants)
        names.push_back(variant.second);
    return unknown_variant(text, list_expected_names(names.data(), names.size()), *name_node);
}

template <class T>
std::optional<ReadError> read_into(const Node& node, T& out)
{
    // The branches are tried from top to bottom and the first that fits is used. bool has to come
    // before the integers because it is an integral type too.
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
        // The number as the message shows it, rebuilt from sign and magnitude, so 0x12C for a u8
        // is reported as integer `300`.
        std::string shown = (negative ? "-" : "") + std::to_string(magnitude);
        if constexpr (std::is_unsigned_v<T>) {
            if (negative || magnitude > std::numeric_limits<T>::max())
                return invalid_value("integer `" + shown + "`", expected, node);
            out = static_cast<T>(magnitude);
        } else {
            // A negative value may be one larger in magnitude than a positive one: for i8 the
            // limits are 128 and 127.
            uint64_t limit = negative ? uint64_t(std::numeric_limits<T>::max()) + 1 : uint64_t(std::numeric_limits<T>::max());
            if (magnitude > limit)
                return invalid_value("integer `" + shown + "`", expected, node);
            // Subtracting one before the cast and one after negating avoids overflow at the lowest
            // value. For i8 -128 the magnitude 128 gives 127, then -127, then -128.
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
        // Tested before the inner type gets to see the node. A plain `null` is therefore absent
        // for an optional string, while a string field that is not optional keeps it as text.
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
        // An empty YAML node clears what was there. Other null forms such as `~` go on to the
        // check below and are refused.
        if (detail::is_empty_yaml_node(node)) {
            out.clear();
            return std::nullopt;
        }
        if (node.kind != Node::Kind::Sequence)
            return invalid_type(node, "a sequence");
        // Collected aside, so a bad item leaves `out` as it was.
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
            // Keys are read as strings, so a YAML key 1 becomes \"1\" but a key already typed as
            // an integer is an error.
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
        // The type's own error text becomes the whole message; only the position is added to it.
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

// Adds to the object it is given instead of starting a new one, so that a union can put its tag in
// first and have the fields follow.
template <class T>
nlohmann::ordered_json write_record_fields(const T& value, nlohmann::ordered_json& object)
{
    std::apply(
        [&](const auto&... fields) {
            // A record without fields makes no call, which would otherwise draw an unused warning.
            [[maybe_unused]] auto write_one = [&](const auto& field) {
                const auto& member = value.*(field.member);
                // An absent optional without an omission rule is still written, with null as its
                // value.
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
        // A value that the declaration does not list is written as null; append_compact has to do
        // the same.
        for (const auto& [variant, name] : Enum<T>::variants)
            if (variant == value)
                return std::string(name);
        return nullptr;
    } else if constexpr (IsUnion<T>) {
        auto object = nlohmann::ordered_json::object();
        std::visit(
            [&](const auto& alternative) {
                using Alt = std::decay_t<decltype(alternative)>;
                // Written first and under the main tag, whatever alias was read. A field with the
                // same key would replace its value in this object, not add a second key.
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

// Compact JSON written straight into text, byte for byte what dumping
// `write_value(value)` compactly gives: no JSON value is built, so a large
// text field is copied once instead of three times. Numbers, free-form JSON
// and unions go through the JSON value as before (a union's tag and fields
// share one object, which the value keeps free of repeated keys).
[[nodiscard]] std::string dump_compact(const nlohmann::ordered_json& value); // codec.h

template <class T>
constexpr bool has_unique_keys()
{
    // Written text has nothing to merge repeated keys, whereas a JSON object would hold one of
    // them, and the two writers would then differ. Aliases are not compared because they are not
    // written.
    constexpr auto keys = std::apply(
        [](const auto&... fields) { return std::array<std::string_view, sizeof...(fields)> { fields.key... }; },
        Record<T>::fields);
    for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = i + 1; j < keys.size(); ++j)
            if (keys[i] == keys[j])
                return false;
    return true;
}

// Declared ahead because the field writer and this function call each other, and for a std type
// such as std::string a later declaration would not be found.
template <class T>
void append_compact(std::string& out, const T& value);

// The text a member holds, if it is a text field and holds one.
template <class M>
auto* text_of(M& member)
{
    using Text = std::conditional_t<std::is_const_v<M>, const std::string, std::string>;
    using Plain = std::remove_const_t<M>;
    // Gives the address of the string itself and not of a copy: callers compare it to recognise a
    // field, and take_compact moves the text out through it. An empty optional and a field of
    // another type both give null.
    if constexpr (std::is_same_v<Plain, std::string>)
        return static_cast<Text*>(&member);
    else if constexpr (std::is_same_v<Plain, std::optional<std::string>>)
        return member ? static_cast<Text*>(&*member) : nullptr;
    else
        return static_cast<Text*>(nullptr);
}

// A record's fields; the text field `left_out`, when given, is written as
// "" and `left_out_at` set to where its text would go (its closing quote).
template <class T>
void append_compact_fields(std::string& out, const T& value, const std::string* left_out = nullptr,
    size_t* left_out_at = nullptr)
{
    static_assert(has_unique_keys<T>(), "a record written as JSON names each key once");
    bool first = true;
    std::apply(
        [&](const auto&... fields) {
            [[maybe_unused]] auto write_one = [&](const auto& field) {
                const auto& member = value.*(field.member);
                // Recognised by address, so another field with equal text is still written in
                // full.
                bool is_left_out = left_out && text_of(member) == left_out;
                if (!is_left_out && field.omit && field.omit(member))
                    return;
                // The opening brace is written with the first field that is not omitted. If there
                // is none, nothing has been written yet and the last line adds both braces.
                out += first ? '{' : ',';
                first = false;
                json_string::append_quoted(out, field.key);
                out += ':';
                if (!is_left_out)
                    return append_compact(out, member);
                // Leaves the slot empty and records the index of the second quote. For a first
                // field named `key` in an empty string, {\"key\":\"\" is 9 bytes long and the
                // index is 8. `left_out_at` must be given along with `left_out`.
                out += "\"\"";
                *left_out_at = out.size() - 1;
            };
            (write_one(fields), ...);
        },
        Record<T>::fields);
    out += first ? "{}" : "}";
}

template <class T>
void append_compact(std::string& out, const T& value)
{
    // Whatever is changed here must be changed in write_value too, since the two promise the same
    // bytes; compact_size should follow as well.
    if constexpr (std::is_same_v<T, std::string>) {
        json_string::append_quoted(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (IsOptional<T>::value) {
        if (!value)
            out += "null";
        else
            append_compact(out, *value);
    } else if constexpr (IsVector<T>::value) {
        out += '[';
        for (size_t i = 0; i < value.size(); ++i) {
            if (i > 0)
                out += ',';
            append_compact(out, value[i]);
        }
        out += ']';
    } else if constexpr (IsStringMap<T>::value) {
        out += '{';
        bool first = true;
        // An unordered map is written in its own iteration order, the same order in which
        // write_value inserts the keys.
        for (const auto& [key, item] : value) {
            if (!std::exchange(first, false))
                out += ',';
            json_string::append_quoted(out, key);
            out += ':';
            append_compact(out, item);
        }
        out += '}';
    } else if constexpr (IsTextForm<T>) {
        json_string::append_quoted(out, TextForm<T>::print(value));
    } else if constexpr (IsEnum<T>) {
        for (const auto& [variant, name] : Enum<T>::variants)
            if (variant == value)
                return json_string::append_quoted(out, name);
        out += "null";
    } else if constexpr (IsRecord<T> && !IsUnion<T>) {
        append_compact_fields(out, value);
    } else {
        // Numbers, free-form JSON and unions end here, which leaves number formatting to the JSON
        // library.
        out += dump_compact(write_value(value));
    }
}

// What `append_compact` writes at least: exact unless a part goes through a
// JSON value, so that the text is allocated once.
template <class T>
size_t compact_size(const T& value)
{
    if constexpr (std::is_same_v<T, std::string>) {
        return json_string::quoted_size(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        // The lengths of `true` and `false`.
        return value ? 4 : 5;
    } else if constexpr (IsOptional<T>::value) {
        return value ? compact_size(*value) : 4;
    } else if constexpr (IsVector<T>::value) {
        // Two brackets and one comma fewer than there are items. For true and false that is 2 + 1
        // + 4 + 5 = 12, the length of [true,false].
        size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
        for (const auto& item : value)
            size += compact_size(item);
        return size;
    } else if constexpr (IsStringMap<T>::value) {
        size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
        for (const auto& [key, item] : value)
            size += json_string::quoted_size(key) + 1 + compact_size(item);
        return size;
    } else if constexpr (IsRecord<T> && !IsUnion<T>) {
        size_t size = 2; // the braces
        size_t written = 0;
        std::apply(
            [&](const auto&... fields) {
                [[maybe_unused]] auto measure = [&](const auto& field) {
                    const auto& member = value.*(field.member);
                    // The same omission test as in the writer; without it, omitted fields would be
                    // counted.
                    if (field.omit && field.omit(member))
                        return;
                    // The 1 is the colon. A lone field `a` holding true gives 2 + 3 + 1 + 4 = 10,
                    // the length of {\"a\":true}.
                    size += json_string::quoted_size(field.key) + 1 + compact_size(member);
                    ++written;
                };
                (measure(fields), ...);
            },
            Record<T>::fields);
        return size + (written == 0 ? 0 : written - 1); // the commas
    } else {
        // Numbers, enumerations, text forms, free-form JSON and unions add nothing, so the total
        // can fall short. That costs at most a reallocation, because the string still grows as
        // needed.
        return 0;
    }
}

// From this size on a text field is worth escaping where it lies.
constexpr size_t IN_PLACE_TEXT_BYTES = 64 * 1024;

// The record's longest text field that its JSON writes, if any.
template <class T>
std::string* longest_text_field(T& value)
{
    std::string* longest = nullptr;
    std::apply(
        [&](const auto&... fields) {
            [[maybe_unused]] auto consider = [&](const auto& field) {
                auto& member = value.*(field.member);
                std::string* text = text_of(member);
                // An omitted field has no slot in the JSON, so its text must not be chosen. Only
                // the record's own fields are looked at, not those of records inside it.
                if (!text || (field.omit && field.omit(member)))
                    return;
                // On equal sizes the earlier field stays.
                if (!longest || text->size() > longest->size())
                    longest = text;
            };
            (consider(fields), ...);
        },
        Record<T>::fields);
    return longest;
}

template <class T>
std::string write_compact(const T& value)
{
    std::string out;
    // Only a reservation: a wrong size would change the number of allocations, not the text.
    out.reserve(compact_size(value));
    append_compact(out, value);
    return out;
}

// Gives the same JSON as write_compact but may use up the value: when the large text is escaped in
// place, its buffer becomes the result and the field is left moved from. Call it only when the
// value is no longer needed.
template <class T>
std::string take_compact(T& value)
{
    if constexpr (IsRecord<T> && !IsUnion<T>) {
        std::string* longest = longest_text_field(value);
        // Below the threshold, or without a text field, the value is written the ordinary way and
        // stays untouched.
        if (!longest || longest->size() < IN_PLACE_TEXT_BYTES)
            return write_compact(value);
        std::string around;
        size_t text_at = 0;
        // Writes the rest of the record around an empty slot. This comes before the move, while
        // the field is still in place to be found by its address.
        append_compact_fields(around, value, longest, &text_at);
        std::string text = std::move(*longest);
        std::string_view view(around);
        // Split at the closing quote: {\"key\":\"\"} with index 8 gives {\"key\":\" to go before
        // the text and \"} to go after it. Both views point into `around`, which must stay alive
        // and unchanged during the call. If the call returns false, the text goes back into its
        // field and the record is written the ordinary way.
        if (json_string::wrap_escaped_in_place(text, view.substr(0, text_at), view.substr(text_at)))
            return text;
        *longest = std::move(text);
    }
    return write_compact(value);
}

}
