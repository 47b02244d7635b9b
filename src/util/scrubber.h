#pragma once

#include "util/aho_corasick.h"

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::scrub {

// What every occurrence of a secret is replaced by.
inline constexpr std::string_view MASK = "***";

// Values shorter than this (in Unicode scalar values) are masked only as
// written: their encoded forms are short enough to turn up by chance in
// ordinary text, and masking those would garble it.
inline constexpr size_t MIN_CHARACTERS_FOR_ENCODED_FORMS = 6;

// The forms a value takes when it is embedded in a JSON string, an escaped
// script or HTML literal, a URL or form body, or base64 (as in a Basic
// authorization header), in this order:
// - JSON-escaped (RFC 8259 §7), when it differs from the value;
// - that with every "/" written "\/", when it holds a "/";
// - \uXXXX-escaped (upper-case digits, then lower-case), when it differs from the value;
// - percent-encoded (RFC 3986 unreserved characters kept; upper-case digits,
//   lower-case digits, then "+" for "%20"), when it differs from the value;
// - base64 fragments (RFC 4648 §4 then §5 alphabet, unpadded, for each of the
//   three byte alignments): the characters that depend on the value's bytes
//   alone, whatever bytes precede and follow it. Alignment 0 needs at least 6
//   bytes, alignments 1 and 2 at least 7.
// The list may hold duplicates.
[[nodiscard]] std::vector<std::string> encoded_variants(std::string_view value);

// Lower-cases the two characters after every "%", leaving the rest.
[[nodiscard]] std::string to_ascii_lowercase_hex(std::string_view text);

// Lower-cases the (up to) four characters after every "\u", leaving the rest.
[[nodiscard]] std::string to_ascii_lowercase_hex_escapes(std::string_view text);

// Replaces known secret values, and their encoded forms, by MASK in text that
// leaves the trusted side (history, saved examples, answers to agents). Built
// once from the values at hand; searching costs one pass over the text,
// however many values and forms there are.
class Scrubber {
public:
    // Any range of texts: std::string, std::string_view, const char*. Empty
    // values are ignored. Should the values be too large to build a matcher
    // from, the scrubber fails closed: it masks every non-empty text whole.
    template <std::ranges::input_range Values>
        requires std::convertible_to<std::ranges::range_reference_t<Values>, std::string_view>
    explicit Scrubber(Values&& values)
        : Scrubber(BuildTag {}, collect_patterns(values))
    {
    }

    explicit Scrubber(std::initializer_list<std::string_view> values)
        : Scrubber(BuildTag {}, collect_patterns(values))
    {
    }

    // The text with every match replaced by MASK: scanning from the start,
    // the earliest-starting match wins, then the longest; matches do not
    // overlap, so two that touch give MASK twice.
    [[nodiscard]] std::string apply(std::string_view text) const;

    // Like apply, and also masks secrets that stand in the text wholly or
    // partly as JSON string escapes ("\u0073", "\/", "\n", surrogate pairs):
    // each such run is replaced, escapes included, by one MASK.
    [[nodiscard]] std::string apply_deep(std::string_view text) const;

private:
    struct BuildTag { };
    Scrubber(BuildTag, std::vector<std::string> patterns);

    template <typename Values>
    static std::vector<std::string> collect_patterns(Values& values)
    {
        std::vector<std::string> patterns;
        for (auto&& value : values)
            add_patterns_of(patterns, std::string_view(value));
        return patterns;
    }
    static void add_patterns_of(std::vector<std::string>& patterns, std::string_view value);

    // No matcher and not failing closed: there was nothing to look for.
    std::optional<aho_corasick::Automaton> m_matcher;
    bool m_fails_closed = false;
};

}
