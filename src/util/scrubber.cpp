#include "util/scrubber.h"

#include "util/ascii.h"
#include "util/base64.h"
#include "util/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace quoll::scrub {

static constexpr std::string_view UPPER_HEX_DIGITS = "0123456789ABCDEF";
static constexpr std::string_view LOWER_HEX_DIGITS = "0123456789abcdef";

static bool is_utf8_continuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// Bytes in the UTF-8 sequence a lead byte starts; 1 for a stray byte, so that
// a walk over invalid text still moves forward.
static size_t utf8_sequence_length(uint8_t lead)
{
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    return 1;
}

// Copies `text`, lower-casing the `count` characters after every `marker`.
static std::string lowercase_after(std::string_view text, std::string_view marker, size_t count)
{
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        if (!text.substr(at).starts_with(marker)) {
            out += text[at++];
            continue;
        }
        out += marker;
        at += marker.size();
        for (size_t character = 0; character < count && at < text.size(); ++character) {
            size_t length = std::min(utf8_sequence_length(static_cast<uint8_t>(text[at])), text.size() - at);
            char c = text[at];
            // Only an ASCII letter changes; a longer sequence is copied as it is.
            out += length == 1 ? ascii::to_lower(c) : c;
            out.append(text.substr(at + 1, length - 1));
            at += length;
        }
    }
    return out;
}

std::string to_ascii_lowercase_hex(std::string_view text)
{
    return lowercase_after(text, "%", 2);
}

std::string to_ascii_lowercase_hex_escapes(std::string_view text)
{
    return lowercase_after(text, "\\u", 4);
}

static void append_hex_byte(std::string& out, uint8_t byte, std::string_view digits)
{
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

static void append_unicode_escape(std::string& out, uint16_t code_unit)
{
    out += "\\u";
    append_hex_byte(out, static_cast<uint8_t>(code_unit >> 8), UPPER_HEX_DIGITS);
    append_hex_byte(out, static_cast<uint8_t>(code_unit & 0xFF), UPPER_HEX_DIGITS);
}

// RFC 8259 §7, the way serializers write a string body: only what must be
// escaped is, with the short forms where they exist; "/" and DEL stay.
static std::string escape_json(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + 8);
    for (char c : value) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<uint8_t>(c) < 0x20) {
                out += "\\u00";
                append_hex_byte(out, static_cast<uint8_t>(c), LOWER_HEX_DIGITS);
                break;
            }
            out += c;
        }
    }
    return out;
}

// Decodes the scalar value at `at` of valid UTF-8 and steps past it.
static char32_t read_code_point(std::string_view valid, size_t& at)
{
    auto lead = static_cast<uint8_t>(valid[at]);
    size_t length = utf8_sequence_length(lead);
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
        code = code << 6 | (static_cast<uint8_t>(valid[at + i]) & 0x3F);
    at += length;
    return code;
}

static bool is_escaped_for_markup(char32_t code)
{
    switch (code) {
    case '"':
    case '&':
    case '\'':
    case '+':
    case '<':
    case '>':
    case '`':
        return true;
    default:
        return false;
    }
}

// The escaping of encoders that keep a string safe inside HTML and script:
// markup-significant characters, control characters and everything outside
// ASCII as \uXXXX (UTF-16 code units, so a surrogate pair above U+FFFF).
// Invalid UTF-8 is read as U+FFFD, as a decoder upstream would have.
static std::string escape_unicode(std::string_view value)
{
    std::string valid = utf8::to_valid(value);
    std::string out;
    out.reserve(valid.size() * 2);
    size_t at = 0;
    while (at < valid.size()) {
        char32_t code = read_code_point(valid, at);
        if (code == '\\') {
            out += "\\\\";
            continue;
        }
        if (code > 0xFFFF) {
            char32_t offset = code - 0x10000;
            append_unicode_escape(out, static_cast<uint16_t>(0xD800 + (offset >> 10)));
            append_unicode_escape(out, static_cast<uint16_t>(0xDC00 + (offset & 0x3FF)));
            continue;
        }
        if (code < 0x20 || code >= 0x7F || is_escaped_for_markup(code)) {
            append_unicode_escape(out, static_cast<uint16_t>(code));
            continue;
        }
        out += static_cast<char>(code);
    }
    return out;
}

// RFC 3986 §2.3.
static bool is_unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

static std::string percent_encode(std::string_view value)
{
    std::string out;
    out.reserve(value.size() * 3);
    for (char c : value) {
        if (is_unreserved(c)) {
            out += c;
            continue;
        }
        out += '%';
        append_hex_byte(out, static_cast<uint8_t>(c), UPPER_HEX_DIGITS);
    }
    return out;
}

static std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
        out.append(text.substr(at, found - at));
        out += to;
        at = found + from.size();
    }
    out.append(text.substr(at));
    return out;
}

// A fragment is kept only when it has eight characters or more: shorter runs
// turn up by chance in any base64 text. Six bytes give eight at alignment 0;
// alignments 1 and 2 lose characters to the neighbours and need seven.
static constexpr size_t MIN_BYTES_FOR_ALIGNED_FRAGMENT = 6;
static constexpr size_t MIN_BYTES_FOR_SHIFTED_FRAGMENT = 7;

// RFC 4648 §4: each character carries six bits. With k bytes before the value,
// the first character wholly inside it is the one at index ceil(8k / 6), and
// the last one wholly inside it ends at bit 8(L + k).
static void add_base64_fragments(std::vector<std::string>& variants, std::string_view value)
{
    constexpr std::array<size_t, 3> FIRST_WHOLE_CHARACTER = { 0, 2, 3 };
    for (auto alphabet : { base64::Alphabet::Standard, base64::Alphabet::UrlSafe }) {
        for (size_t shift = 0; shift < FIRST_WHOLE_CHARACTER.size(); ++shift) {
            size_t needed = shift == 0 ? MIN_BYTES_FOR_ALIGNED_FRAGMENT : MIN_BYTES_FOR_SHIFTED_FRAGMENT;
            if (value.size() < needed)
                continue;
            std::string shifted(shift, '\0');
            shifted += value;
            std::string encoded = base64::encode(shifted, alphabet, base64::Padding::Without);
            size_t begin = FIRST_WHOLE_CHARACTER[shift];
            size_t end = 8 * (value.size() + shift) / 6;
            variants.push_back(encoded.substr(begin, end - begin));
        }
    }
}

std::vector<std::string> encoded_variants(std::string_view value)
{
    std::vector<std::string> variants;

    std::string json = escape_json(value);
    if (json != value)
        variants.push_back(json);
    // Some serializers escape "/" as well, so that "</script>" cannot close a script block.
    if (json.find('/') != std::string::npos)
        variants.push_back(replace_all(json, "/", "\\/"));

    std::string unicode = escape_unicode(value);
    if (unicode != value) {
        variants.push_back(unicode);
        variants.push_back(to_ascii_lowercase_hex_escapes(unicode));
    }

    std::string percent = percent_encode(value);
    if (percent != value) {
        variants.push_back(percent);
        variants.push_back(to_ascii_lowercase_hex(percent));
        // application/x-www-form-urlencoded writes a space as "+".
        variants.push_back(replace_all(percent, "%20", "+"));
    }

    add_base64_fragments(variants, value);
    return variants;
}

static size_t count_characters(std::string_view value)
{
    std::string valid = utf8::to_valid(value);
    return static_cast<size_t>(
        std::count_if(valid.begin(), valid.end(), [](char c) { return !is_utf8_continuation(static_cast<uint8_t>(c)); }));
}

void Scrubber::add_patterns_of(std::vector<std::string>& patterns, std::string_view value)
{
    if (value.empty())
        return;
    patterns.emplace_back(value);
    if (count_characters(value) < MIN_CHARACTERS_FOR_ENCODED_FORMS)
        return;
    for (std::string& variant : encoded_variants(value))
        patterns.push_back(std::move(variant));
}

Scrubber::Scrubber(BuildTag, std::vector<std::string> patterns)
{
    std::erase_if(patterns, [](const std::string& pattern) { return pattern.empty(); });
    std::sort(patterns.begin(), patterns.end());
    patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
    if (patterns.empty())
        return;

    std::vector<std::string_view> views(patterns.begin(), patterns.end());
    auto matcher = aho_corasick::Automaton::create(views, aho_corasick::MatchKind::LeftmostLongest);
    // Unmasked text would hand the secrets out in clear; masking everything
    // loses the text but keeps them.
    if (!matcher) {
        m_fails_closed = true;
        return;
    }
    m_matcher = std::move(*matcher);
}

std::string Scrubber::apply(std::string_view text) const
{
    if (m_fails_closed)
        return text.empty() ? std::string() : std::string(MASK);
    if (!m_matcher)
        return std::string(text);

    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    m_matcher->for_each_match(text, [&](const aho_corasick::Match& match) {
        out.append(text.substr(copied, match.start - copied));
        out += MASK;
        copied = match.end;
    });
    out.append(text.substr(copied));
    return out;
}

namespace {

// One JSON escape in the scrubbed text and the bytes it decoded to.
struct EscapeStep {
    size_t source_begin;
    size_t source_length;
    size_t decoded_begin;
    size_t decoded_length;
};

// The text with its JSON escapes decoded, and where each escape came from.
// Every byte outside an escape is a step of its own that yields itself.
struct DecodedText {
    std::string text;
    std::vector<EscapeStep> escapes;
};

struct Span {
    size_t begin;
    size_t end;
};

}

static bool is_high_surrogate(char32_t code)
{
    return code >= 0xD800 && code <= 0xDBFF;
}

static bool is_low_surrogate(char32_t code)
{
    return code >= 0xDC00 && code <= 0xDFFF;
}

// The code of "\u" and four hexadecimal digits (either case) at `at`.
static std::optional<char32_t> read_unicode_escape(std::string_view text, size_t at)
{
    if (!text.substr(at).starts_with("\\u") || text.size() - at < 6)
        return std::nullopt;
    char32_t code = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        int digit = ascii::hex_digit_value(text[i]);
        if (digit < 0)
            return std::nullopt;
        code = code << 4 | static_cast<char32_t>(digit);
    }
    return code;
}

// RFC 8259 §7: decodes the escape starting at `at` (a backslash) into `out`
// and returns its length, or returns 0 when no valid escape starts there.
// A lone or mismatched surrogate is not decoded: it stands for no character.
static size_t decode_escape(std::string_view text, size_t at, std::string& out)
{
    if (at + 1 >= text.size())
        return 0;
    switch (text[at + 1]) {
    case '"':
    case '\\':
    case '/':
        out += text[at + 1];
        return 2;
    case 'b':
        out += '\b';
        return 2;
    case 'f':
        out += '\f';
        return 2;
    case 'n':
        out += '\n';
        return 2;
    case 'r':
        out += '\r';
        return 2;
    case 't':
        out += '\t';
        return 2;
    case 'u':
        break;
    default:
        return 0;
    }
    auto code = read_unicode_escape(text, at);
    if (!code || is_low_surrogate(*code))
        return 0;
    if (!is_high_surrogate(*code)) {
        utf8::append_code_point(out, *code);
        return 6;
    }
    auto low = read_unicode_escape(text, at + 6);
    if (!low || !is_low_surrogate(*low))
        return 0;
    utf8::append_code_point(out, 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00));
    return 12;
}

static DecodedText decode_escapes(std::string_view text)
{
    DecodedText decoded;
    decoded.text.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        size_t backslash = std::min(text.find('\\', at), text.size());
        decoded.text.append(text.substr(at, backslash - at));
        at = backslash;
        if (at == text.size())
            break;
        size_t decoded_begin = decoded.text.size();
        size_t length = decode_escape(text, at, decoded.text);
        if (length == 0) {
            decoded.text += '\\';
            ++at;
            continue;
        }
        decoded.escapes.push_back({ at, length, decoded_begin, decoded.text.size() - decoded_begin });
        at += length;
    }
    return decoded;
}

enum class SpanEdge {
    Begin,
    End,
};

// Maps an offset in the decoded text to the scrubbed text. An end goes to the
// first step whose output begins at or after it, so a partly matched escape is
// masked whole. A begin goes to the step whose output holds it, for the same reason.
static size_t map_to_source(const DecodedText& decoded, size_t offset, SpanEdge edge)
{
    const auto& escapes = decoded.escapes;
    auto after = std::upper_bound(escapes.begin(), escapes.end(), offset,
        [](size_t value, const EscapeStep& step) { return value < step.decoded_begin; });
    // Before the first escape the two texts are the same.
    if (after == escapes.begin())
        return offset;
    const EscapeStep& step = *(after - 1);
    size_t decoded_end = step.decoded_begin + step.decoded_length;
    size_t source_end = step.source_begin + step.source_length;
    if (offset >= decoded_end)
        return source_end + (offset - decoded_end);
    if (offset == step.decoded_begin || edge == SpanEdge::Begin)
        return step.source_begin;
    return source_end;
}

static std::vector<Span> find_spans(const aho_corasick::Automaton& matcher, std::string_view text)
{
    std::vector<Span> spans;
    matcher.for_each_match(text, [&](const aho_corasick::Match& match) {
        if (!spans.empty() && match.start <= spans.back().end) {
            spans.back().end = std::max(spans.back().end, match.end);
            return;
        }
        spans.push_back({ match.start, match.end });
    });
    return spans;
}

std::string Scrubber::apply_deep(std::string_view text) const
{
    std::string scrubbed = apply(text);
    // Without a backslash there is no escape to look through.
    if (!m_matcher || scrubbed.find('\\') == std::string::npos)
        return scrubbed;

    DecodedText decoded = decode_escapes(scrubbed);
    std::vector<Span> spans = find_spans(*m_matcher, decoded.text);
    if (spans.empty())
        return scrubbed;

    std::vector<Span> source_spans;
    for (const Span& span : spans) {
        Span mapped { map_to_source(decoded, span.begin, SpanEdge::Begin), map_to_source(decoded, span.end, SpanEdge::End) };
        if (!source_spans.empty() && mapped.begin <= source_spans.back().end) {
            source_spans.back().end = std::max(source_spans.back().end, mapped.end);
            continue;
        }
        source_spans.push_back(mapped);
    }

    std::string out;
    out.reserve(scrubbed.size());
    size_t copied = 0;
    for (const Span& span : source_spans) {
        out.append(scrubbed, copied, span.begin - copied);
        out += MASK;
        copied = span.end;
    }
    out.append(scrubbed, copied);
    return out;
}

}
