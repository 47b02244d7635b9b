#pragma once

// The reading of a token endpoint's answer, reached directly by the tests.

#include "engine/oauth/oauth_error.h"
#include "engine/oauth/oauth_tokens.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quoll::oauth {

// "{code} {reason phrase}", with "<unknown status code>" for a code that has
// no registered phrase.
[[nodiscard]] std::string status_line_text(uint16_t status);

// The token result of a response with `status` and `body` (bytes as received).
[[nodiscard]] std::expected<TokenResult, OAuthError> read_token_response(uint16_t status, std::string_view body);

}
