#pragma once

// How the MCP server's tools show their results: one pretty-printed JSON
// object in a text content item, keys in ascending byte order at every
// level, and the views of tree nodes, variables and bodies that never carry
// a secret value.

#include "mcp_protocol/message.h"
#include "model/request_body.h"
#include "store/files/variable.h"
#include "store/scan/node.h"

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quoll::mcp_server {

using ToolOutcome = std::expected<nlohmann::json, mcp_protocol::ErrorObject>;

[[nodiscard]] mcp_protocol::ErrorObject invalid_params(std::string message);
[[nodiscard]] mcp_protocol::ErrorObject internal_error(std::string message);

// The value as a successful tool result: two-space indentation, ": "
// between key and value, no line end after it. A text that is not UTF-8
// fails with the internal error "serialize: {}".
[[nodiscard]] ToolOutcome json_result(const nlohmann::json& value);

// `path` relative to `root` ("/"-joined components) when it lies under it,
// the empty text for the root itself, else the path's text whole; invalid
// UTF-8 replaced.
[[nodiscard]] std::string rel(const std::filesystem::path& root, const std::filesystem::path& path);

[[nodiscard]] nlohmann::json node_json(const store::Node& node, const std::filesystem::path& root);
// A secret variable shows only its key; no view shows `enabled`, `script`
// or `reference`.
[[nodiscard]] nlohmann::json var_json(const store::Variable& variable);
[[nodiscard]] nlohmann::json vars_json(const store::Variables& variables);
[[nodiscard]] nlohmann::json body_json(const model::RequestBody& body);
// The text, or null when there is none.
[[nodiscard]] nlohmann::json optional_text(const std::optional<std::string>& text);

}
