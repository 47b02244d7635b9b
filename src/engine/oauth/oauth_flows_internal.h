#pragma once

// The pure steps of the authorization-code grant, reached directly by the tests.

#include "engine/oauth/oauth_error.h"
#include "model/oauth2.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::oauth {

// "http://localhost:{port}/callback", with 8089 for port 0.
[[nodiscard]] std::string redirect_uri(uint16_t port);

// RFC 7636 §4.2, S256: BASE64URL(SHA256(ASCII(verifier))) without padding.
[[nodiscard]] std::string code_challenge(std::string_view verifier);

// `authUrl` with the authorization request's parameters appended after any
// query it already has. Error: Config "invalid auth URL".
[[nodiscard]] std::expected<std::string, OAuthError> authorization_url(const model::OAuth2Config& config,
    std::string_view redirect_uri, std::string_view state, const std::optional<std::string>& challenge);

}
