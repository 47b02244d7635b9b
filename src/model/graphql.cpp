/*
 * Turns a query and a variables text into one JSON payload whose bytes depend only on those two
 * inputs. The variables are trimmed, checked as UTF-8 and read by a strict recursive-descent
 * parser into an nlohmann value; a separate writer then prints the whole payload with its own
 * escapes and number layout. The parser's methods share one cursor over the text and report
 * failure as false. A failure abandons the whole parse, so neither the cursor nor partly filled
 * outputs are rolled back.
 */
#include "model/graphql.h"

#include "util/white_space.h"

#include "model/graphql_internal.h"
#include "util/utf8.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace quoll::model {

namespace graphql_internal {

std::string_view trim_white_space(std::string_view text)
{
    return white_space::trim(text);
}

namespace {

// A recursive-descent reader of one JSON text (RFC 8259), strict where
// nlohmann's parser is lenient (a leading byte-order mark) or lossy ("-0",
// numbers beyond a double).
class VariablesParser {
public:
    explicit VariablesParser(std::string_view text)
        : m_text(text)
    {
    }

    // Exactly one value is accepted, with white space on either side; for example "{} 1" leaves
    // the cursor on the 1 and gives nullopt.
    std::optional<nlohmann::json> parse_document()
    {
        skip_white_space();
        nlohmann::json value;
        if (!parse_value(value, 0))
            return std::nullopt;
        skip_white_space();
        if (m_at != m_text.size())
            return std::nullopt;
        return value;
    }

private:
    bool at_end() const { return m_at >= m_text.size(); }
    // The '\0' returned at the end lets callers compare without a bounds check. A real NUL in the
    // text looks the same, but no branch of the grammar accepts one.
    char peek() const { return at_end() ? '\0' : m_text[m_at]; }

    // RFC 8259 §2: ws = *( %x20 / %x09 / %x0A / %x0D )
    void skip_white_space()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    // Near the end of the text substr yields fewer characters, so a cut-off word such as "tru"
    // simply compares unequal. The cursor moves only on a match.
    bool consume_word(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    // The depth passed in counts the containers already open: the top-level value gets 0 and an
    // outermost array runs at 1. Checking it on entry to each container bounds the recursion on
    // hostile nesting; scalars do not count.
    bool parse_value(nlohmann::json& out, size_t depth)
    {
        switch (peek()) {
        case '{':
            return parse_object(out, depth + 1);
        case '[':
            return parse_array(out, depth + 1);
        case '"': {
            std::string text;
            if (!parse_string(text))
                return false;
            out = std::move(text);
            return true;
        }
        // The output is set before the word is checked, which is harmless because a false return
        // discards the whole document.
        case 't':
            out = true;
            return consume_word("true");
        case 'f':
            out = false;
            return consume_word("false");
        case 'n':
            out = nullptr;
            return consume_word("null");
        default:
            return parse_number(out);
        }
    }

    bool parse_object(nlohmann::json& out, size_t depth)
    {
        if (depth > MAX_VARIABLES_DEPTH)
            return false;
        ++m_at; // '{'
        out = nlohmann::json::object();
        skip_white_space();
        if (peek() == '}') {
            ++m_at;
            return true;
        }
        // Each round demands a quoted key, so a trailing comma as in {"a":1,} fails when the
        // closing brace turns up instead.
        while (true) {
            skip_white_space();
            if (peek() != '"')
                return false;
            std::string key;
            if (!parse_string(key))
                return false;
            skip_white_space();
            if (peek() != ':')
                return false;
            ++m_at;
            skip_white_space();
            nlohmann::json item;
            if (!parse_value(item, depth))
                return false;
            out[key] = std::move(item); // a key given twice keeps its last value
            skip_white_space();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() != '}')
                return false;
            ++m_at;
            return true;
        }
    }

    bool parse_array(nlohmann::json& out, size_t depth)
    {
        if (depth > MAX_VARIABLES_DEPTH)
            return false;
        ++m_at; // '['
        out = nlohmann::json::array();
        skip_white_space();
        if (peek() == ']') {
            ++m_at;
            return true;
        }
        // After a comma a value must follow: in [1,] the closing bracket reaches parse_number,
        // which finds no digit and fails.
        while (true) {
            skip_white_space();
            nlohmann::json item;
            if (!parse_value(item, depth))
                return false;
            out.push_back(std::move(item));
            skip_white_space();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() != ']')
                return false;
            ++m_at;
            return true;
        }
    }

    bool parse_hex4(uint32_t& out)
    {
        // The cursor never passes the end of the text, so this subtraction cannot wrap.
        if (m_text.size() - m_at < 4)
            return false;
        auto begin = m_text.data() + m_at;
        auto [end, error] = std::from_chars(begin, begin + 4, out, 16);
        // from_chars stops quietly at the first character that is not a hex digit, so "12G4" would
        // read as 0x12; comparing the end pointer insists on all four digits.
        if (error != std::errc() || end != begin + 4)
            return false;
        m_at += 4;
        return true;
    }

    // RFC 8259 §7. The text was checked to be UTF-8 as a whole.
    bool parse_string(std::string& out)
    {
        ++m_at; // '"'
        while (!at_end()) {
            auto byte = static_cast<unsigned char>(m_text[m_at++]);
            if (byte == '"')
                return true;
            if (byte < 0x20)
                return false;
            // Bytes of multi-byte characters are copied one at a time. None of them can equal a
            // quotation mark or a backslash, since those bytes are all 0x80 or above.
            if (byte != '\\') {
                out += static_cast<char>(byte);
                continue;
            }
            if (at_end())
                return false;
            char escape = m_text[m_at++];
            // The continue statements go on with the enclosing while loop; only the 'u' case
            // breaks out to the code point handling below.
            switch (escape) {
            case '"': out += '"'; continue;
            case '\\': out += '\\'; continue;
            case '/': out += '/'; continue;
            case 'b': out += '\b'; continue;
            case 'f': out += '\f'; continue;
            case 'n': out += '\n'; continue;
            case 'r': out += '\r'; continue;
            case 't': out += '\t'; continue;
            case 'u': break;
            default: return false;
            }
            uint32_t unit = 0;
            if (!parse_hex4(unit))
                return false;
            // A lone surrogate names no character and cannot be written as UTF-8.
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                uint32_t low = 0;
                if (!consume_word("\\u") || !parse_hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            utf8::append_code_point(out, static_cast<char32_t>(unit));
        }
        return false;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // RFC 8259 §6: number = [ minus ] int [ frac ] [ exp ]
    bool parse_number(nlohmann::json& out)
    {
        size_t start = m_at;
        bool negative = peek() == '-';
        if (negative)
            ++m_at;
        if (!is_digit(peek()))
            return false;
        // A leading zero ends the integer part, so in "01" the 1 is left unread and the caller
        // rejects it as a stray character.
        if (peek() == '0')
            ++m_at;
        else
            while (is_digit(peek()))
                ++m_at;
        size_t integer_end = m_at;
        bool is_integer = true;
        if (peek() == '.') {
            is_integer = false;
            ++m_at;
            if (!is_digit(peek()))
                return false;
            while (is_digit(peek()))
                ++m_at;
        }
        if (peek() == 'e' || peek() == 'E') {
            is_integer = false;
            ++m_at;
            if (peek() == '+' || peek() == '-')
                ++m_at;
            if (!is_digit(peek()))
                return false;
            while (is_digit(peek()))
                ++m_at;
        }
        std::string_view literal = m_text.substr(start, m_at - start);
        // When the integer reader declines, the same literal goes to the double reader: "-0"
        // becomes -0.0 and 18446744073709551616 becomes 1.8446744073709552e+19.
        if (is_integer && read_integer(literal, negative, integer_end - start, out))
            return true;
        return read_double(literal, out);
    }

    // An integer that fits i64 or u64 keeps its digits; "-0" and anything wider
    // are left to the double reader.
    static bool read_integer(std::string_view literal, bool negative, size_t length, nlohmann::json& out)
    {
        // The length includes the minus sign, so it shrinks by one along with the skipped
        // character.
        std::string_view digits = literal.substr(negative ? 1 : 0, length - (negative ? 1 : 0));
        uint64_t magnitude = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (error != std::errc() || end != digits.data() + digits.size())
            return false;
        if (!negative) {
            out = magnitude;
            return true;
        }
        // A negative magnitude may reach 9223372036854775808, one more than the largest positive
        // int64_t.
        if (magnitude == 0 || magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1)
            return false;
        // The lowest int64_t is assigned directly because its magnitude has no positive int64_t
        // counterpart to negate.
        out = magnitude == uint64_t(std::numeric_limits<int64_t>::max()) + 1
            ? std::numeric_limits<int64_t>::min()
            : -static_cast<int64_t>(magnitude);
        return true;
    }

    // Correctly rounded; a value beyond the largest double does not parse,
    // one below the smallest becomes zero.
    static bool read_double(std::string_view literal, nlohmann::json& out)
    {
        double value = 0;
        auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        if (error == std::errc() && end == literal.data() + literal.size()) {
            out = value;
            return true;
        }
        if (error != std::errc::result_out_of_range)
            return false;
        // from_chars reports underflow and overflow alike; strtod tells them apart.
        static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        // strtod_l needs a terminated string, which a view into the larger text does not provide.
        std::string copy(literal);
        value = strtod_l(copy.c_str(), nullptr, c_locale);
        // Overflow comes back as infinity, so "1e999" is refused, while "1e-999" passes as zero.
        if (std::isinf(value))
            return false;
        out = value;
        return true;
    }

    std::string_view m_text;
    size_t m_at = 0;
};

}

std::optional<nlohmann::json> parse_variables(std::string_view text)
{
    // Checked once for the whole text, because parse_string copies bytes through without looking
    // at their encoding.
    if (!utf8::is_valid(text))
        return std::nullopt;
    return VariablesParser(text).parse_document();
}

// Splits the number into bare digits and a decimal exponent, then lays them out anew. The value
// must be finite, as the split relies on finding an 'e'; the parser lets no infinity through.
std::string format_double(double value)
{
    // The shortest digits that read back to the same double (to_chars
    // guarantees it), in scientific form: [-]d[.ddd]e±XX.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)error; // 64 bytes hold any double
    std::string_view text(buffer, static_cast<size_t>(end - buffer));
    bool negative = text.starts_with('-');
    if (negative)
        text.remove_prefix(1);
    size_t e = text.find('e');
    std::string digits(text.substr(0, e));
    if (digits.size() > 1)
        digits.erase(1, 1); // the decimal point
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    // from_chars accepts a minus sign but not a plus, so "+01" would otherwise leave the exponent
    // at 0.
    if (exponent_text.starts_with('+'))
        exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    std::string out = negative ? "-" : "";
    // CPython's float_repr_style 'short' (repr): positional for 1e-4 <= |x| < 1e16.
    if (exponent >= -4 && exponent < 16) {
        // For 0.00125 the digits are "125" and the exponent is -3, so two zeros go between the
        // point and the digits.
        if (exponent < 0)
            return out + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        auto integer_digits = static_cast<size_t>(exponent) + 1;
        // With 1.5e3 the digits "15" are padded to four places and give "1500.0"; the ".0" keeps a
        // double distinct from an integer. With 12.5 the digits "125" are split after two places
        // instead.
        if (digits.size() <= integer_digits)
            return out + digits + std::string(integer_digits - digits.size(), '0') + ".0";
        return out + digits.substr(0, integer_digits) + "." + digits.substr(integer_digits);
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1)
        out += "." + digits.substr(1);
    char exponent_buffer[16];
    // The exponent has a sign and at least two digits, as in "1e+16" and "1.5e-07".
    std::snprintf(exponent_buffer, sizeof exponent_buffer, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exponent_buffer;
}

// Only the quotation mark, the reverse solidus and the characters below
// U+0020 are escaped; everything else is written as UTF-8.
static void append_string(std::string& out, std::string_view raw)
{
    // The query arrives here without the UTF-8 check the variables get, so its bytes are made
    // valid before writing.
    std::string text = utf8::to_valid(raw);
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // be escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
            out += buffer;
            continue;
        }
        out += c;
    }
    out += '"';
}

// Recurses once per nesting level, which the parser's depth limit keeps bounded. Numbers print
// according to the kind the parser stored, so 1 stays "1" while 1.0 stays "1.0".
static void append_value(std::string& out, const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        // nlohmann::json keeps object keys in std::string order: ascending bytes.
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            append_string(out, key);
            out += ':';
            append_value(out, item);
        }
        out += '}';
        return;
    }
    case nlohmann::json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out += ',';
            first = false;
            append_value(out, item);
        }
        out += ']';
        return;
    }
    case nlohmann::json::value_t::string:
        append_string(out, value.get_ref<const std::string&>());
        return;
    case nlohmann::json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case nlohmann::json::value_t::number_integer:
        out += std::to_string(value.get<int64_t>());
        return;
    case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(value.get<uint64_t>());
        return;
    case nlohmann::json::value_t::number_float:
        out += format_double(value.get<double>());
        return;
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        out += "null";
        return;
    }
    // The switch names each value type and each case returns, so control cannot get here.
    std::unreachable();
}

std::string write_compact_sorted(const nlohmann::json& value)
{
    std::string out;
    append_value(out, value);
    return out;
}

}

std::string graphql_payload(std::string_view query, std::string_view variables)
{
    auto payload = nlohmann::json::object();
    payload["query"] = std::string(query);
    // This trim removes any Unicode white space, whereas the parser skips just the four JSON
    // characters; a no-break space around the text would otherwise make the parse fail.
    std::string_view trimmed = graphql_internal::trim_white_space(variables);
    // The text "null" parses and is sent as null; only a failed parse falls back to the empty
    // object.
    if (!trimmed.empty())
        payload["variables"] = graphql_internal::parse_variables(trimmed).value_or(nlohmann::json::object());
    return graphql_internal::write_compact_sorted(payload);
}

}
