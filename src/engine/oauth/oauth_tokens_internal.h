#pragma once

// The pure steps of token storage, reached directly by the tests.

#include "engine/oauth/oauth_tokens.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::oauth {

// The record `persist_token` writes, given the wall-clock time in whole
// seconds since the epoch.
[[nodiscard]] StoredToken stored_token_of(const TokenResult& result, const StoredToken* previous, uint64_t now_seconds);

[[nodiscard]] std::string write_stored_token(const StoredToken& token);

// Nothing when the text is not a readable record (not JSON, a key given
// twice, a value of the wrong type).
[[nodiscard]] std::optional<StoredToken> read_stored_token(std::string_view text);

}
