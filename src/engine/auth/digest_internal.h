#pragma once

// The parts of Digest authentication: the challenge as read, the
// computation of RFC 7616 §3.4 (digest_auth.cpp) and the header glue around
// it (digest_header.cpp). Tests reach the fixed-cnonce form through here.

#include "engine/auth/hashes_internal.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::digest {

// RFC 7616 §3.3: the challenge's parameters; absent ones are empty.
struct Challenge {
    std::string realm;
    std::string nonce;
    std::optional<std::string> opaque;
    std::string stale;
    std::optional<std::string> algorithm;
    std::optional<std::vector<std::string>> qop; // the offered list; absent: RFC 2069
    std::string domain;
    std::string charset;
    bool userhash = false;
};

// Nothing when the text is not a Digest challenge with realm and nonce.
[[nodiscard]] std::optional<Challenge> parse_challenge(std::string_view text);

enum class Qop {
    None, // RFC 2069: no qop, nc or cnonce
    Auth,
    AuthInt,
};

struct Algorithm {
    engine::HashAlgorithm hash = engine::HashAlgorithm::Md5;
    bool session = false; // the "-sess" form
};

// RFC 7616 §3.3: "MD5", "SHA-256", "SHA-512-256", each with "-sess".
[[nodiscard]] std::optional<Algorithm> parse_algorithm(std::string_view name);
[[nodiscard]] std::string algorithm_name(Algorithm algorithm);

struct ResponseInput {
    Algorithm algorithm;
    Qop qop = Qop::Auth;
    std::string_view username;
    std::string_view password;
    std::string_view realm;
    std::string_view nonce;
    std::string_view cnonce;
    std::string_view nc;
    std::string_view method;
    std::string_view uri;
    std::string_view entity_body;
};

// The "response" value: RFC 7616 §3.4.1, with A1 of §3.4.2 and A2 of §3.4.3.
[[nodiscard]] std::string response(const ResponseInput& input);

// RFC 7616 §3.4.4: H(username ":" realm).
[[nodiscard]] std::string user_hash(Algorithm algorithm, std::string_view username, std::string_view realm);

// `authorization` with the client nonce given rather than drawn.
[[nodiscard]] std::optional<std::string> authorization_with_cnonce(std::string_view username,
    std::string_view password, std::string_view challenge, std::string_view method, std::string_view request_target,
    std::string_view entity_body, std::string_view cnonce);

}
