#pragma once

#include "agent/agent_pending.h"

#include <cstdint>

namespace quoll::agent_pending {

// `record` and `approve` at a given time instead of the wall clock's.
bool record_at(const BlockedRequest& request, const agent_policy::AgentPolicy& policy, uint64_t now_ms);
[[nodiscard]] std::expected<void, PendingError> approve_at(std::string_view hash, bool accept_risky, uint64_t now_ms);

// Empties the queue without telling the listener, so that tests start afresh.
void clear_for_test();

}
