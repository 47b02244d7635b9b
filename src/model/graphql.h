#pragma once

#include <string>
#include <string_view>

namespace quoll::model {

// The JSON text of a GraphQL request: {"query":…} alone when the variables
// text is blank (trimmed of Unicode White_Space), else with "variables" set to
// the parsed value, or to {} when the text does not parse as one complete
// JSON value. Keys sorted by bytes, no whitespace, minimal string escapes,
// numbers printed anew; the same two texts always give the same bytes (the
// engine sends, signs and renders it). Never fails.
[[nodiscard]] std::string graphql_payload(std::string_view query, std::string_view variables);

}
