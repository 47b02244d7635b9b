/*
 * Hashes bytes in memory with OpenSSL's one-shot digest call and writes bytes as hexadecimal text;
 * hash_hex joins the two, and no state is kept between calls.
 */
#include "engine/auth/hashes_internal.h"

#include <openssl/evp.h>

#include <cassert>
#include <utility>

namespace quoll::engine {

// A new HashAlgorithm value needs a case here, since running past the switch is undefined.
static const EVP_MD* message_digest(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Md5:
        return EVP_md5();
    case HashAlgorithm::Sha256:
        return EVP_sha256();
    case HashAlgorithm::Sha512_256:
        return EVP_sha512_256();
    }
    std::unreachable();
}

std::string hash_bytes(HashAlgorithm algorithm, std::string_view bytes)
{
    // Large enough for any EVP digest; length then gives the real size, 16 bytes for MD5 and 32
    // for the others.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    [[maybe_unused]] int ok = EVP_Digest(bytes.data(), bytes.size(), digest, &length, message_digest(algorithm), nullptr);
    assert(ok == 1 && "the default provider always offers MD5 and the SHA-2 family");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string to_hex(std::string_view bytes)
{
    static constexpr std::string_view HEX = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // char may be signed, and a negative value would index outside HEX.
        auto byte = static_cast<unsigned char>(c);
        out += HEX[byte >> 4];
        out += HEX[byte & 0x0F];
    }
    return out;
}

std::string hash_hex(HashAlgorithm algorithm, std::string_view bytes)
{
    return to_hex(hash_bytes(algorithm, bytes));
}

}
