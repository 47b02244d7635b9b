#pragma once

#include "agent/agent_prompt.h"

#include <cstdint>
#include <functional>

namespace quoll::agent_prompt {

// `ask` with the wall clock that stamps `expires_at_ms` given by the caller.
[[nodiscard]] std::optional<Answer> ask_at(Prompt prompt, std::chrono::milliseconds limit, std::stop_token stop,
    const std::function<uint64_t()>& now_ms);

}
