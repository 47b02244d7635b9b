#pragma once

#include <string>
#include <string_view>

namespace quoll::util {

// SHA-256 (FIPS 180-4) of the exact bytes, as 64 lower-case hexadecimal
// digits; nothing is trimmed or normalised.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}
