/*
 * Upper-cases a request method and tests whether it is a token; neither step calls the other, so
 * upper-casing alone validates nothing.
 */
#include "engine/method_internal.h"

#include "util/unicode_case.h"

namespace quoll::engine {

std::string upper_case_method(std::string_view method)
{
    bool is_ascii = true;
    for (char c : method)
        is_ascii = is_ascii && static_cast<unsigned char>(c) < 0x80;
    if (is_ascii) {
        // Only a to z change in this branch, so "M-Search" becomes "M-SEARCH" and digits and
        // punctuation stay as they are.
        std::string out(method);
        for (char& c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return unicode_case::upper(method);
}

bool is_method_token(std::string_view method)
{
    static constexpr std::string_view SPECIALS = "!#$%&'*+-.^_`|~";
    if (method.empty())
        return false;
    for (char c : method) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || SPECIALS.find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

}
