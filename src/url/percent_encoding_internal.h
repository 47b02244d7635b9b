#pragma once

#include "url/percent_encoding.h"

#include <string>

namespace quoll::url {

[[nodiscard]] bool is_in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte`, escaped when it is in `set`, so the parser can build a
// component one code unit at a time without temporaries.
void append_percent_encoded(std::string& out, char byte, EncodeSet set);

}
