#include "url/form_urlencoded.h"

#include "url/percent_encoding.h"
#include "url/percent_encoding_internal.h"
#include "util/utf8.h"

namespace quoll::url {

// Percent-decoding first and then reading UTF-8 is the standard's order, so
// an escaped multi-byte sequence ("%C3%A9") decodes as one code point.
static std::string decode_form_text(std::string bytes)
{
    for (char& c : bytes) {
        if (c == '+')
            c = ' ';
    }
    return utf8::to_valid(percent_decode(bytes));
}

FormPairs parse_form_urlencoded(std::string_view input)
{
    FormPairs pairs;
    size_t start = 0;
    while (start <= input.size()) {
        size_t ampersand = input.find('&', start);
        size_t end = ampersand == std::string_view::npos ? input.size() : ampersand;
        std::string_view sequence = input.substr(start, end - start);
        start = end + 1;
        if (sequence.empty())
            continue;
        size_t equals = sequence.find('=');
        std::string_view name = sequence.substr(0, equals);
        std::string_view value = equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
        pairs.emplace_back(decode_form_text(std::string(name)), decode_form_text(std::string(value)));
    }
    return pairs;
}

static void append_form_encoded(std::string& out, std::string_view text)
{
    std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::to_valid(text);
    for (char c : valid) {
        if (c == ' ')
            out += '+';
        else
            append_percent_encoded(out, c, EncodeSet::FormUrlencoded);
    }
}

FormPairs search_params(const Url& url)
{
    if (!url.query())
        return {};
    return parse_form_urlencoded(*url.query());
}

std::string serialize_form_urlencoded(const FormPairs& pairs)
{
    std::string out;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& [name, value] = pairs[i];
        if (i > 0)
            out += '&';
        append_form_encoded(out, name);
        out += '=';
        append_form_encoded(out, value);
    }
    return out;
}

// URLSearchParams "update steps". The serialized pairs hold no code point of
// either query percent-encode set, so the search setter stores them as is.
void set_search_params(Url& url, const FormPairs& pairs)
{
    url.set_search(serialize_form_urlencoded(pairs));
}

}
