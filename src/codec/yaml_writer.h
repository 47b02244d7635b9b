#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quoll::codec {

// Block-style YAML for a record tree. Every text that would read back as
// something else (a number, a boolean, null, an indicator, a key) is quoted, so
// the document reads back unchanged with YAML 1.1 and 1.2 readers alike.
// Multi-line texts become literal blocks where that is exact. Never fails:
// invalid UTF-8 is written with replacement characters.
[[nodiscard]] std::string emit_yaml(const nlohmann::ordered_json& value);

}
