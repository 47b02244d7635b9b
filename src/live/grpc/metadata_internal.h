#pragma once

// Request metadata as the call sends it.

#include "model/key_value.h"

#include <string>
#include <utility>
#include <vector>

namespace quoll::live_grpc {

// The enabled entries that can go out as gRPC request headers, keys in
// lower case, the last of several entries with one key winning, in the
// order their keys first appeared. Left out without an error: empty or
// invalid keys, "-bin" keys, values with control characters, and names
// the protocol keeps for itself. The client library refuses (by aborting
// the process) keys outside [0-9a-z-_.] and values outside printable
// ASCII (tabs included), so those are left out as well.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> request_metadata(const model::KeyValues& entries);

}
