#pragma once

// What HTTP accepts as a header field, for the handshake and stream requests
// of this folder.

#include <string_view>

namespace quoll::live {

// RFC 9110 §5.6.2: a field name is a token.
[[nodiscard]] bool is_field_name(std::string_view text);

// RFC 9110 §5.5: no control character but horizontal tab, so a value can
// never end its line early and smuggle in headers of its own; bytes from
// 0x80 on pass as obsolete text.
[[nodiscard]] bool is_field_value(std::string_view text);

}
