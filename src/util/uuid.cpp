#include "util/uuid.h"

#include <array>
#include <sodium.h>

namespace quoll::uuid {

static constexpr size_t UUID_BYTES = 16;
static constexpr char HEX_DIGITS[] = "0123456789abcdef";

std::string new_v4()
{
    // Picks the best random source once; randombytes_buf falls back to the
    // system's own when initialisation failed, so the outcome is not needed.
    [[maybe_unused]] static const int sodium_ready = sodium_init();
    std::array<unsigned char, UUID_BYTES> bytes {};
    randombytes_buf(bytes.data(), bytes.size());
    // RFC 9562 §5.4: version 4 in the high nibble of octet 6, variant 10 in
    // the two high bits of octet 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);

    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // RFC 9562 §4: groups of 4, 2, 2, 2 and 6 octets.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(HEX_DIGITS[bytes[i] >> 4]);
        text.push_back(HEX_DIGITS[bytes[i] & 0x0f]);
    }
    return text;
}

}
