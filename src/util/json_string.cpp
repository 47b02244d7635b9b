#include "util/json_string.h"

#include "util/utf8.h"

namespace quoll::json_string {

// RFC 8259 §7: quotation mark, reverse solidus and the control characters
// must be escaped; nothing else needs to be.
static void append_escaped(std::string& out, std::string_view valid)
{
    static constexpr char HEX[] = "0123456789abcdef";
    size_t plain_from = 0;
    for (size_t at = 0; at < valid.size(); ++at) {
        auto byte = static_cast<unsigned char>(valid[at]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out.append(valid.data() + plain_from, at - plain_from);
        plain_from = at + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        }
    }
    out.append(valid.data() + plain_from, valid.size() - plain_from);
}

void append_quoted(std::string& out, std::string_view text)
{
    out += '"';
    if (utf8::is_valid(text))
        append_escaped(out, text);
    else
        append_escaped(out, utf8::to_valid(text));
    out += '"';
}

}
