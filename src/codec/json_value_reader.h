#pragma once

// Reading a JSON text straight into the tree of a parsed value, for the
// argument bodies of user-interface commands: every call's arguments are
// read this way, so it must be fast (a 10 KB body in well under 100 µs),
// which the general JSON library's character-at-a-time lexer is not.
//
// The tree is what `node_from_json` would give for the same value: origin
// JsonValue, no positions, integers that fit 64 bits as integers and every
// other number as a float. Unlike a parsed value, a key given twice is kept
// twice, so that records can refuse it.

#include "codec/node.h"
#include "codec/read_error.h"

#include <expected>
#include <string_view>

namespace quoll::codec {

// One JSON text (RFC 8259), nothing before or after it but white space.
// Invalid UTF-8, a control character inside a string, a lone surrogate
// escape, nesting beyond MAX_NESTING_DEPTH and anything else that is not
// JSON are syntax errors without a position.
[[nodiscard]] std::expected<Node, ReadError> parse_json_value_text(std::string_view text);

}
