#pragma once

#include "codec/node.h"
#include "codec/read_error.h"

#include <expected>
#include <string_view>

namespace quoll::codec {

// Parses exactly one YAML document into an untyped tree: scalars keep the text
// exactly as written and whether it was plain; aliases are expanded (within
// MAX_ALIAS_EXPANSION_NODES). No document, more than one document, invalid
// UTF-8 and nesting beyond MAX_NESTING_DEPTH are reader errors.
[[nodiscard]] std::expected<Node, ReadError> parse_yaml(std::string_view text);

}
