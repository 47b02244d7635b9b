#pragma once

// Pieces of the streamable HTTP transport that its tests reach directly.

#include <chrono>
#include <optional>
#include <string_view>

namespace quoll::mcp {

// The reconnection time a "retry" field sets, as the event-stream format
// reads it: ASCII digits only (anything else is ignored: nothing), capped at
// MAX_RECONNECT_DELAY.
[[nodiscard]] std::optional<std::chrono::milliseconds> reconnect_delay_of(std::string_view field);

}
