#pragma once

#include <string>
#include <string_view>

namespace quoll::url {

// The percent-encode sets of the WHATWG URL Standard ("Percent-encoded bytes"),
// each a superset of the one before it except where noted.
enum class EncodeSet {
    C0Control,      // C0 controls and every byte above 0x7E
    Fragment,       // C0Control + space " < > `
    Query,          // C0Control + space " # < >  (not a superset of Fragment: no `)
    SpecialQuery,   // Query + '
    Path,           // Query + ? ^ ` { }
    Userinfo,       // Path + / : ; = @ [ \ ] ^ |
    Component,      // Userinfo + $ % & + ,
    FormUrlencoded, // Component + ! ' ( ) ~
};

// Replaces every byte of `bytes` that is in `set` with "%" and two upper-case
// hexadecimal digits. Text is encoded as its UTF-8 bytes, so every non-ASCII
// code point is always escaped. A space becomes "%20" in every set; the
// form-urlencoded serializer is the one place that writes it as "+".
[[nodiscard]] std::string percent_encode(std::string_view bytes, EncodeSet set);

// The standard's percent-decode: each "%" followed by two hexadecimal digits
// becomes that byte; a "%" not followed by two hexadecimal digits is kept as
// it is. The result is bytes and may not be valid UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view input);

}
