#pragma once

#include <string>
#include <string_view>

namespace quoll::model::detail {

// HTTP names (header names, media types) compare without regard to ASCII
// case only; other letters are left alone.
inline std::string ascii_lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}
