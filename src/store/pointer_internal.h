#pragma once

// The pointer's clock-dependent steps with the clock passed in, so that the
// seven-day boundary can be checked exactly.

#include "store/pointer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quoll::pointer {

// A pointer is read for this long after it was written: long enough to cover
// a window left open over a week-end and more, short enough that a workspace
// the user has long stopped using is not picked up by a later command.
inline constexpr uint64_t POINTER_MAX_AGE_SECONDS = 7 * 24 * 60 * 60;

[[nodiscard]] bool is_fresh(uint64_t written_at, std::chrono::system_clock::time_point now);
void write_at(const std::string& root, const std::optional<std::string>& environment, std::chrono::system_clock::time_point now);
[[nodiscard]] std::optional<ActivePointer> read_at(std::chrono::system_clock::time_point now);

}
