#pragma once

// Records are declared once, as a specialisation of `codec::Record<T>` that
// lists the fields in order; every reader and writer follows from it:
//
//   template<> struct codec::Record<KeyValue> {
//       static constexpr std::string_view name = "KeyValue";
//       static constexpr auto fields = std::tuple {
//           codec::field("key", &KeyValue::key).required(),
//           codec::field("value", &KeyValue::value),
//           codec::field("enabled", &KeyValue::enabled),
//       };
//   };
//
// Defaults are the struct's own member initialisers. A tagged union is a
// std::variant whose alternatives are records with a `tag` (and optional
// `tag_aliases`), declared with `codec::Union<V>` naming the tag key. Data-less
// enumerations are declared with `codec::Enum<E>`. A value that travels as
// one string with rules of its own (an origin pattern) is declared with
// `codec::TextForm<T>`: `parse` from the string (an error text on failure,
// which becomes the reading error) and `print` back to it.
//
// This header is only the declaration syntax; the readers and writers that
// follow from a declaration live in record_internal.h, reached through
// codec.h.

#include "codec/node.h"
#include "codec/read_error.h"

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

template <class T> struct Record;
template <class T> struct Union;
template <class T> struct Enum;
template <class T> struct TextForm;

constexpr size_t MAX_FIELD_ALIASES = 4;

template <class S, class M>
struct Field {
    using Struct = S;
    using Member = M;

    std::string_view key;
    M S::*member;
    bool is_required = false;
    bool is_required_in_sequence = false;
    std::array<std::string_view, MAX_FIELD_ALIASES> aliases {};
    bool (*omit)(const M&) = nullptr;

    // The key must be present (no default applies when it is missing).
    constexpr Field required() const
    {
        Field copy = *this;
        copy.is_required = true;
        return copy;
    }
    // An optional value that a mapping may leave out (it then reads as absent)
    // but whose slot the positional shape must fill, with null when absent:
    // only trailing fields that have a default of their own may be left off
    // an array.
    constexpr Field required_in_sequence() const
    {
        Field copy = *this;
        copy.is_required_in_sequence = true;
        return copy;
    }
    // Another name the readers accept; writers always use `key`.
    constexpr Field alias(std::string_view other) const
    {
        Field copy = *this;
        for (auto& slot : copy.aliases) {
            if (slot.empty()) {
                slot = other;
                return copy;
            }
        }
        throw "too many aliases"; // a compile-time error in a constant expression
    }
    // Writers leave the key out when the predicate holds for its value.
    constexpr Field omit_when(bool (*predicate)(const M&)) const
    {
        Field copy = *this;
        copy.omit = predicate;
        return copy;
    }
    constexpr bool answers_to(std::string_view name) const
    {
        if (name == key)
            return true;
        for (auto other : aliases)
            if (!other.empty() && other == name)
                return true;
        return false;
    }
};

template <class S, class M>
constexpr Field<S, M> field(std::string_view key, M S::*member)
{
    return { key, member };
}

// Omission predicates for the common cases.
template <class M> constexpr bool if_empty(const M& value) { return value.empty(); }
template <class M> constexpr bool if_absent(const M& value) { return !value.has_value(); }
constexpr bool if_false(const bool& value) { return !value; }

template <class T> concept IsRecord = requires { Record<T>::fields; Record<T>::name; };
template <class T> concept IsUnion = requires { Union<T>::tag_key; Union<T>::name; };
template <class T> concept IsEnum = requires { Enum<T>::variants; Enum<T>::name; };
template <class T> concept IsTextForm = requires(const T& value, std::string_view text) {
    { TextForm<T>::parse(text) };
    { TextForm<T>::print(value) } -> std::convertible_to<std::string>;
};

template <class T> struct IsOptional : std::false_type { };
template <class T> struct IsOptional<std::optional<T>> : std::true_type { };
template <class T> struct IsVector : std::false_type { };
template <class T> struct IsVector<std::vector<T>> : std::true_type { };
template <class T> struct IsStringMap : std::false_type { };
template <class T> struct IsStringMap<std::map<std::string, T>> : std::true_type { };
template <class T> struct IsStringMap<std::unordered_map<std::string, T>> : std::true_type { };
template <class> inline constexpr bool ALWAYS_FALSE = false;

// The reader and the writer of every declared type; their bodies are in
// record_internal.h.
template <class T> [[nodiscard]] std::optional<ReadError> read_into(const Node& node, T& out);
template <class T> [[nodiscard]] nlohmann::ordered_json write_value(const T& value);

}

// The reader and writer of a record or union expand into every type beneath
// it, and compiling them in each file that reads or writes one made single
// files take a minute. So each record or union is compiled once, in the file
// that holds its QUOLL_CODEC_DEFINE, and its header says so with
// QUOLL_CODEC_DECLARE (both at global scope, after the declaration):
// elsewhere the readers and writers of the types beneath it stop at it.
#define QUOLL_CODEC_DECLARE(TYPE)                                                                               \
    extern template std::optional<::quoll::codec::ReadError> quoll::codec::read_into<TYPE>(const ::quoll::codec::Node&, \
        TYPE&);                                                                                                 \
    extern template nlohmann::ordered_json quoll::codec::write_value<TYPE>(const TYPE&)
#define QUOLL_CODEC_DEFINE(TYPE)                                                                                          \
    template std::optional<::quoll::codec::ReadError> quoll::codec::read_into<TYPE>(const ::quoll::codec::Node&, TYPE&); \
    template nlohmann::ordered_json quoll::codec::write_value<TYPE>(const TYPE&)
