#pragma once

// The steps of the signer that tests check on their own.

#include "engine/auth/sigv4.h"

namespace quoll::sigv4 {

struct AmzDates {
    std::string timestamp; // 20150830T123600Z
    std::string date;      // 20150830
};

[[nodiscard]] AmzDates amz_dates(uint64_t seconds_since_epoch);

// Pieces split at "&" (empty ones dropped), each at its first "=", decoded
// as form-urlencoded text ("+" a space, percent escapes undone) and URI-encoded, sorted by name then value, joined again.
[[nodiscard]] std::string canonical_query(std::string_view query);

[[nodiscard]] std::string canonical_request(const SigningInput& input, std::string_view session_token,
    std::string_view timestamp);

}
