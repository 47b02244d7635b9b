#pragma once

// The text forms that the Protocol Buffers JSON mapping gives the
// well-known types whose JSON is not an object of their fields, shared by
// the message writer and the message reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::live_grpc::well_known {

// Timestamps cover years 0001 to 9999, as RFC 3339 can write them.
constexpr int64_t MIN_TIMESTAMP_SECONDS = -62'135'596'800;
constexpr int64_t MAX_TIMESTAMP_SECONDS = 253'402'300'799;
// Durations cover about ±10,000 years, the range the mapping defines.
constexpr int64_t MAX_DURATION_SECONDS = 315'576'000'000;

// "1972-01-01T10:00:20.021Z": UTC, with 0, 3, 6 or 9 fraction digits.
[[nodiscard]] std::optional<std::string> format_timestamp(int64_t seconds, int32_t nanos);
// RFC 3339 with any offset, read back as seconds and nanoseconds in UTC.
[[nodiscard]] bool parse_timestamp(std::string_view text, int64_t& seconds, int32_t& nanos);

// "1.000340012s", "-1.5s", "0s".
[[nodiscard]] std::optional<std::string> format_duration(int64_t seconds, int32_t nanos);
[[nodiscard]] bool parse_duration(std::string_view text, int64_t& seconds, int32_t& nanos);

// FieldMask paths are snake_case in the message and lowerCamelCase in JSON.
[[nodiscard]] std::string snake_to_camel(std::string_view path);
[[nodiscard]] std::string camel_to_snake(std::string_view path);

}
