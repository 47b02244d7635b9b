/*
 * Checks header names and values byte by byte against fixed ASCII ranges, so the locale plays no
 * part.
 */
#include "live/field_syntax_internal.h"

namespace quoll::live {

bool is_field_name(std::string_view text)
{
    static constexpr std::string_view SPECIALS = "!#$%&'*+-.^_`|~";
    for (char c : text) {
        bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric && SPECIALS.find(c) == std::string_view::npos)
            return false;
    }
    return !text.empty();
}

bool is_field_value(std::string_view text)
{
    for (char c : text) {
        // Where char is signed, 0x80 would be negative and fail the 0x20 test without this cast.
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
    }
    return true;
}

}
