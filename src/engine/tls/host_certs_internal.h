#pragma once

// Test access to the registry's process-wide list and its merge.

#include "engine/tls/host_certs.h"

namespace quoll::certs {

// What to save when this process last saw `base`, the caller wants `wanted`
// (prepared, so every entry has its id) and the file now holds `on_disk`:
// the wanted entries in their order, except that one left exactly as in
// `base` takes its form on disk, or goes when it is gone from there; then
// the entries on disk that neither `base` nor `wanted` knows.
[[nodiscard]] HostCerts merge(const HostCerts& base, const HostCerts& wanted, const HostCerts& on_disk);

// Empties the process-wide list, so that the next lookup reads the file
// again as the first one of a process does.
void forget_cached_list();

}
