#include "util/sha256.h"

#include <sodium.h>

#include <array>

namespace quoll::util {

// libsodium rather than OpenSSL: OpenSSL's first digest loads its
// configuration and fetches a provider, which cost a command-line run that
// needs no TLS (its scan cache name is a digest) about a millisecond.
std::string sha256_hex(std::string_view bytes)
{
    [[maybe_unused]] static const int sodium_ready = sodium_init();
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest {};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 0x0f];
    }
    return hex;
}

}
