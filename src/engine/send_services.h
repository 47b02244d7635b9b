#pragma once

// What substitution reads from the engine's own stores when a request is
// sent or rendered: the per-host client certificate registry and the stored
// OAuth 2.0 tokens.

#include "vars/substitute.h"

namespace quoll::engine {

[[nodiscard]] vars::SendServices send_services();

}
