#include "mcp_server/capture_bridge_internal.h"

namespace quoll::mcp_server {

// FIXME: the agent policy's captured-values module takes these over; until
// it exists, nothing is captured and a hidden response shows nothing of its
// values, which withholds more than the rule asks but never less.

std::optional<std::string> extract_capture(const model::HttpResponseData&, const model::Capture&)
{
    return std::nullopt;
}

std::expected<void, std::string> store_capture(const std::filesystem::path&, const std::optional<std::string>&,
    const model::Capture&, const std::string&)
{
    return std::unexpected(std::string("captured values can't be saved yet"));
}

std::string shape_only_body(std::string_view, const std::optional<std::string>&, uint64_t)
{
    return {};
}

std::string shape_only_header(std::string_view, std::string_view)
{
    return "<hidden>";
}

}
