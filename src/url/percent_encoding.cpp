#include "url/percent_encoding.h"

#include "url/percent_encoding_internal.h"
#include "util/ascii.h"

#include <utility>

namespace quoll::url {

static bool is_c0_control_or_above_tilde(unsigned char byte)
{
    return byte <= 0x1F || byte > 0x7E;
}

// Each set is defined as its parent set plus a few code points, exactly as the
// URL Standard builds them, so a change upstream maps onto one line here.
bool is_in_encode_set(unsigned char byte, EncodeSet set)
{
    auto is_one_of = [byte](std::string_view extra) { return extra.find(static_cast<char>(byte)) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::C0Control:
        return is_c0_control_or_above_tilde(byte);
    case EncodeSet::Fragment:
        return is_c0_control_or_above_tilde(byte) || is_one_of(" \"<>`");
    case EncodeSet::Query:
        return is_c0_control_or_above_tilde(byte) || is_one_of(" \"#<>");
    case EncodeSet::SpecialQuery:
        return is_in_encode_set(byte, EncodeSet::Query) || byte == '\'';
    case EncodeSet::Path:
        // The caret joined the path set in 2025 (whatwg/url#846); RFC 3986
        // never allowed it unescaped in a path either.
        return is_in_encode_set(byte, EncodeSet::Query) || is_one_of("?^`{}");
    case EncodeSet::Userinfo:
        return is_in_encode_set(byte, EncodeSet::Path) || is_one_of("/:;=@[\\]^|");
    case EncodeSet::Component:
        return is_in_encode_set(byte, EncodeSet::Userinfo) || is_one_of("$%&+,");
    case EncodeSet::FormUrlencoded:
        return is_in_encode_set(byte, EncodeSet::Component) || is_one_of("!'()~");
    }
    std::unreachable();
}

void append_percent_encoded(std::string& out, char byte, EncodeSet set)
{
    static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    auto value = static_cast<unsigned char>(byte);
    if (!is_in_encode_set(value, set)) {
        out += byte;
        return;
    }
    out += '%';
    out += HEX_DIGITS[value >> 4];
    out += HEX_DIGITS[value & 0x0F];
}

std::string percent_encode(std::string_view bytes, EncodeSet set)
{
    std::string out;
    out.reserve(bytes.size());
    for (char byte : bytes)
        append_percent_encoded(out, byte, set);
    return out;
}

// URL Standard, "percent-decode a byte sequence".
std::string percent_decode(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        int high = i + 2 < input.size() ? ascii::hex_digit_value(input[i + 1]) : -1;
        int low = i + 2 < input.size() ? ascii::hex_digit_value(input[i + 2]) : -1;
        if (input[i] != '%' || high < 0 || low < 0) {
            out += input[i];
            continue;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}
