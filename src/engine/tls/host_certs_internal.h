#pragma once

// Test access to the registry's process-wide list.

namespace quoll::certs {

// Empties the process-wide list, so that the next lookup reads the file
// again as the first one of a process does.
void forget_cached_list();

}
