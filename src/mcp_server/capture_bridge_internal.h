/*
 * Declares stateless functions for captured values and hidden responses; as defined now,
 * extraction yields nothing, saving fails, and the shape functions ignore their input.
 */
#pragma once

// The captured-values operations the rendering of a run uses, in one place.

#include "model/agent_output.h"
#include "model/response.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::mcp_server {

// No value is an ordinary result here, not an error, so callers must handle it.
[[nodiscard]] std::optional<std::string> extract_capture(const model::HttpResponseData& response,
    const model::Capture& capture);
[[nodiscard]] std::expected<void, std::string> store_capture(const std::filesystem::path& root,
    const std::optional<std::string>& environment, const model::Capture& capture, const std::string& value);
[[nodiscard]] std::string shape_only_body(std::string_view body, const std::optional<std::string>& content_type,
    uint64_t size_bytes);
[[nodiscard]] std::string shape_only_header(std::string_view name, std::string_view value);

}
