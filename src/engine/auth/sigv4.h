#pragma once

// AWS Signature Version 4 in its header form: the signature over a request
// whose payload was hashed in advance. No presigned URLs, no chunked
// payloads, no Version 4A. The signer is pure and cannot fail: empty fields
// give a well-formed signature over empty text, and only the server's answer
// tells whether it was accepted.

#include "model/auth.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoll::sigv4 {

// What the pipeline knows of the request it is about to build.
struct SigningInput {
    std::string method;       // upper case, as sent
    std::string path;         // percent-encoded as the URL holds it, at least "/"
    std::string query;        // as it will be sent, without "?"; may be empty; read as form-encoded
    std::string host;         // host, plus ":port" when the URL names a port
    std::optional<std::string> content_type;
    std::string payload_hash; // payload_hash() of the body, or "UNSIGNED-PAYLOAD"
    uint64_t signing_time = 0; // whole seconds since the Unix epoch
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The headers to add, in order: x-amz-date, Authorization, and
// x-amz-security-token when the credentials carry a session token.
[[nodiscard]] HeaderPairs signing_headers(const model::SigV4Auth& credentials, const SigningInput& input);

// The payload hash when the body cannot be hashed in advance.
inline constexpr std::string_view UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD";

// Lower-case hexadecimal SHA-256 of the bytes.
[[nodiscard]] std::string payload_hash(std::string_view bytes);

// Every UTF-8 byte but ASCII letters, digits and "-", ".", "_", "~" written
// as "%" and two upper-case hexadecimal digits.
[[nodiscard]] std::string uri_encode(std::string_view text);

// HMAC-SHA256 of the message under the key: 32 raw bytes.
[[nodiscard]] std::string hmac(std::string_view key, std::string_view message);

[[nodiscard]] std::string hex(std::string_view bytes);

}
