#pragma once

#include "codec/node.h"
#include "codec/read_error.h"

#include <expected>
#include <string_view>

namespace quoll::codec {

// Parses exactly one YAML document into an untyped tree: scalars keep the text
// exactly as written and whether it was plain; aliases are expanded (within
// MAX_ALIAS_EXPANSION_NODES and MAX_ALIAS_EXPANSION_BYTES). A leading UTF-8
// byte-order mark is skipped. No document, more than one document, invalid
// UTF-8, nesting beyond MAX_NESTING_DEPTH (aliases included) and running out
// of memory are reader errors.
[[nodiscard]] std::expected<Node, ReadError> parse_yaml(std::string_view text);

}
