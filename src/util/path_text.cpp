#include "util/path_text.h"

#include "util/byte_vector.h"

namespace quoll::util {

bool has_separator_followed_by(std::string_view text, bool or_dot)
{
    size_t at = 0;
    // Byte k of `here` is text[at + k] and byte k of `next` the byte after it.
    for (; at + sizeof(ByteVector) + 1 <= text.size(); at += sizeof(ByteVector)) {
        ByteVector here = byte_vector_at(text.data() + at);
        ByteVector next = byte_vector_at(text.data() + at + 1);
        auto follower = next == '/';
        if (or_dot)
            follower |= next == '.';
        if (any_byte_set((here == '/') & follower))
            return true;
    }
    for (; at + 1 < text.size(); ++at)
        if (text[at] == '/' && (text[at + 1] == '/' || (or_dot && text[at + 1] == '.')))
            return true;
    return false;
}

}
