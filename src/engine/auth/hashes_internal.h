#pragma once

// The message digests the engine's signing schemes need, on OpenSSL.

#include <string>
#include <string_view>

namespace quoll::engine {

enum class HashAlgorithm {
    Md5,
    Sha256,
    Sha512_256, // SHA-512/256 (FIPS 180-4 §5.3.6), as RFC 7616 §3.2 names it "SHA-512-256"
};

// The raw digest of `bytes`.
[[nodiscard]] std::string hash_bytes(HashAlgorithm algorithm, std::string_view bytes);

// Two lower-case hexadecimal digits per byte.
[[nodiscard]] std::string to_hex(std::string_view bytes);

// The lower-case hexadecimal digest of `bytes`.
[[nodiscard]] std::string hash_hex(HashAlgorithm algorithm, std::string_view bytes);

}
