#pragma once

// Writing a parsed JSON tree back as text for files that people also edit
// by hand (an outside program's configuration): two spaces per level, object
// keys in ascending byte order, and every number exactly as it was written,
// so that rewriting a file changes nothing but its layout and what the
// caller changed in the tree.

#include "codec/node.h"

#include <string>

namespace quoll::codec {

// No trailing line feed. Of a key given twice, the last value counts, as
// JSON readers commonly take it. YAML scalars are written as strings.
[[nodiscard]] std::string write_json_sorted_indented(const Node& node);

}
