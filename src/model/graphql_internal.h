#pragma once

// The pieces of the GraphQL payload that tests reach directly.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::model::graphql_internal {

// Objects and arrays may nest this deep; one more level does not parse. The
// payload's value stays within the depth common JSON readers accept (a
// recursion limit of 128 that counts the opening of the 128th level).
constexpr size_t MAX_VARIABLES_DEPTH = 127;

// Strips the Unicode White_Space characters (Unicode 15 PropList.txt) from
// both ends; invalid UTF-8 stops the trimming where it stands.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// RFC 8259 strictly: one value, only space, tab, line feed and carriage return
// around tokens, no byte-order mark, no lone surrogate escapes, nesting at most
// MAX_VARIABLES_DEPTH. Integers that fit i64 or u64 stay integers; every other
// number (minus zero among them) is a double, and one that overflows a double
// does not parse. Objects keep the last value of a repeated key.
[[nodiscard]] std::optional<nlohmann::json> parse_variables(std::string_view text);

// Compact JSON in the form Python's json.dumps(value, sort_keys=True,
// separators=(",", ":"), ensure_ascii=False) prints it: doubles as repr()
// writes them ("100.0", "1e+100", "1e-05", "-0.0").
[[nodiscard]] std::string write_compact_sorted(const nlohmann::json& value);

// A double as Python's repr() prints it: the shortest digits that read back,
// positional for decimal exponents -4 to 15 (with ".0" when integral),
// otherwise d.ddde±XX.
[[nodiscard]] std::string format_double(double value);

}
