#pragma once

#include "codec/node.h"
#include "codec/read_error.h"

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace quoll::codec {

// Parses one JSON text (RFC 8259) into a typed tree with positions. Duplicate
// keys are kept, so records can refuse them; invalid UTF-8, trailing
// characters and nesting beyond MAX_NESTING_DEPTH are reader errors.
[[nodiscard]] std::expected<Node, ReadError> parse_json_text(std::string_view text);

// The tree of an already parsed JSON value (command arguments); no positions.
[[nodiscard]] std::expected<Node, ReadError> node_from_json(const nlohmann::json& value);

}
