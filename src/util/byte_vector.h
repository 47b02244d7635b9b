#pragma once

// Sixteen bytes compared at once, for the scans that long texts go through
// byte by byte otherwise (paths fifty folders deep, ten thousand of them in a
// listing): the compiler's vectors, one SSE2 instruction per comparison on
// x86-64 and plain code where there is none.

#include <cstdint>
#include <cstring>

namespace quoll::util {

using ByteVector = unsigned char __attribute__((vector_size(16)));

inline ByteVector byte_vector_at(const char* text)
{
    ByteVector bytes;
    std::memcpy(&bytes, text, sizeof bytes);
    return bytes;
}

// Whether any byte of a comparison's result is set.
template <class Mask>
inline bool any_byte_set(Mask mask)
{
    static_assert(sizeof(Mask) == 2 * sizeof(uint64_t));
    uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

}
