/*
 * Turns an ordered JSON value into block-style YAML through mutual recursion: emit_node writes the
 * entries of a mapping or sequence, and emit_after_indicator writes what stands behind each ":" or
 * "-", going back to emit_node for non-empty containers. Strings pass through utf8::to_valid
 * before they are examined, because next_code_point relies on complete sequences. A string value
 * then takes the first form that fits: literal block, plain, single-quoted, double-quoted; keys
 * skip the literal block. The output string and the current indentation are handed down through
 * the calls.
 */
#include "codec/yaml_writer.h"

#include "util/utf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace quoll::codec {

// Words that some YAML reader (1.1 or 1.2) takes for null or a boolean.
static constexpr std::array RESERVED_WORDS = {
    "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "yes", "Yes", "YES", "no", "No",
    "NO", "on", "On", "ON", "off", "Off", "OFF", "y", "Y", "n", "N",
};

// Decodes one UTF-8 sequence (the text is valid UTF-8) and advances `at`.
static char32_t next_code_point(const std::string& text, size_t& at)
{
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        ++at;
        return byte;
    }
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // For C3 A9 that gives 3, and the loop then yields (3 << 6) | 0x29 = 0xE9.
    char32_t cp = byte & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    return cp;
}

// YAML 1.2 §5.1 printable set, less the line breaks YAML 1.1 readers also honour.
static bool is_printable_inline(char32_t cp)
{
    // U+2028, U+2029 and U+FEFF lie inside the ranges accepted below, so they have to be turned
    // away first.
    if (cp == 0x85 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF)
        return false;
    return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD)
        || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// With the flag set this tests for a literal block, where line breaks and tabs may stand as they
// are. Without it both count as unprintable, which is what pushes such texts on to double quotes.
static bool all_printable(const std::string& text, bool allow_newline_and_tab)
{
    size_t at = 0;
    while (at < text.size()) {
        char32_t cp = next_code_point(text, at);
        if (allow_newline_and_tab && (cp == '\n' || cp == '\t'))
            continue;
        if (!is_printable_inline(cp))
            return false;
    }
    return true;
}

static bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Errs towards quoting: a refused text only gains quotes, while a wrongly accepted one would read
// back as something else. "7up" and "-x" are refused by their first character, though they would
// be harmless.
static bool can_be_plain(const std::string& text)
{
    if (text.empty())
        return false;
    unsigned char first = static_cast<unsigned char>(text[0]);
    // Starting with a letter (or a non-ASCII character) rules out numbers,
    // dates, indicators and the special floats in one test.
    if (!(is_ascii_letter(text[0]) || text[0] == '_' || text[0] == '/' || first >= 0x80))
        return false;
    // A plain scalar loses its trailing spaces when read, and a final ":" would turn it into a
    // mapping key.
    if (text.back() == ' ' || text.back() == ':')
        return false;
    for (auto word : RESERVED_WORDS)
        if (text == word)
            return false;
    // Inside a plain scalar ": " starts a mapping value and " #" a comment. Without the space both
    // are ordinary text, so "a:b" and "a#b" stay plain.
    if (text.find(": ") != std::string::npos || text.find(" #") != std::string::npos)
        return false;
    return all_printable(text, false) && text.find('\t') == std::string::npos;
}

// The quote itself is the only character that can be escaped in this style, by doubling: it's
// becomes 'it''s'. Control characters have no spelling here, so scalar_text calls this only after
// all_printable has passed.
static std::string single_quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "''";
        else
            out += c;
    }
    return out + "'";
}

static std::string double_quoted(const std::string& text)
{
    std::string out = "\"";
    size_t at = 0;
    while (at < text.size()) {
        size_t start = at;
        char32_t cp = next_code_point(text, at);
        char buffer[16];
        // Each `continue` belongs to the enclosing while loop, so a character with a short escape
        // skips the printable test and the numeric escapes below.
        switch (cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case 0: out += "\\0"; continue;
        case 0x85: out += "\\N"; continue;
        case 0x2028: out += "\\L"; continue;
        case 0x2029: out += "\\P"; continue;
        default: break;
        }
        if (is_printable_inline(cp)) {
            // Copies the original bytes from `start` up to the advanced `at`, so a multi-byte
            // character goes out whole without being encoded again.
            out.append(text, start, at - start);
            continue;
        }
        if (cp <= 0xFF)
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(cp));
        else if (cp <= 0xFFFF)
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(cp));
        else
            std::snprintf(buffer, sizeof buffer, "\\U%08X", static_cast<unsigned>(cp));
        out += buffer;
    }
    return out + "\"";
}

// A literal block keeps multi-line texts (scripts, bodies) readable in diffs.
// Only used where it reads back exactly: no leading space or blank first line
// (that would need an indentation indicator), no carriage returns, and at most
// one trailing line break (kept by "|", none by "|-").
static bool can_be_literal_block(const std::string& text)
{
    // Also guarantees that the text is not empty, which the look at text[0] below and at
    // text.back() in emit_string_value depend on.
    if (text.find('\n') == std::string::npos)
        return false;
    if (text[0] == ' ' || text[0] == '\n' || text[0] == '\t')
        return false;
    if (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n')
        return false;
    return all_printable(text, true);
}

static std::string scalar_text(const std::string& raw)
{
    // Keys arrive here unchecked from emit_node; values were already converted by
    // emit_string_value.
    std::string text = utf8::to_valid(raw);
    if (can_be_plain(text))
        return text;
    if (all_printable(text, false))
        return single_quoted(text);
    return double_quoted(text);
}

static std::string number_text(const nlohmann::ordered_json& value)
{
    if (value.is_number_float()) {
        double number = value.get<double>();
        // NaN and the infinities must be caught before dump(), which writes them as null.
        if (std::isnan(number))
            return ".nan";
        if (std::isinf(number))
            return number < 0 ? "-.inf" : ".inf";
        std::string text = value.dump();
        // Keep a float looking like one ("100.0", not "100") so it reads back as a float.
        if (text.find_first_of(".eE") == std::string::npos)
            text += ".0";
        return text;
    }
    return value.dump();
}

static void append_indent(std::string& out, size_t indent) { out.append(indent, ' '); }

// Declared ahead because emit_after_indicator and emit_node call each other.
static void emit_node(std::string& out, const nlohmann::ordered_json& value, size_t indent, bool in_sequence);

static void emit_string_value(std::string& out, const std::string& raw, size_t indent)
{
    std::string text = utf8::to_valid(raw);
    if (!can_be_literal_block(text)) {
        out += ' ';
        out += scalar_text(text);
        out += '\n';
        return;
    }
    out += text.back() == '\n' ? " |\n" : " |-\n";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Blank lines get no indentation, which avoids trailing spaces and reads back the same.
        // "a\n\nb" at indent 0 gives "  a", an empty line and "  b".
        if (end > start) {
            append_indent(out, indent + 2);
            out.append(text, start, end - start);
        }
        out += '\n';
        start = end + 1;
    }
}

// Writes what follows a "key:" or "-": either an inline scalar or a nested block.
static void emit_after_indicator(std::string& out, const nlohmann::ordered_json& value, size_t indent, bool is_sequence_item)
{
    if (value.is_object() && !value.empty()) {
        // The first key shares the line of the dash, and the rest line up under it two columns
        // further in: "- a: 1" is followed by "  b: 2".
        if (is_sequence_item) {
            out += ' ';
            emit_node(out, value, indent + 2, true);
            return;
        }
        out += '\n';
        emit_node(out, value, indent + 2, false);
        return;
    }
    if (value.is_array() && !value.empty()) {
        out += '\n';
        // Sequences under a key sit at the key's indentation, as is customary.
        emit_node(out, value, is_sequence_item ? indent + 2 : indent, false);
        return;
    }
    if (value.is_string()) {
        emit_string_value(out, value.get_ref<const std::string&>(), indent);
        return;
    }
    // Empty containers come this far because the branches above take only non-empty ones; block
    // style has no way to write them, so they use the flow forms.
    out += ' ';
    if (value.is_object())
        out += "{}";
    else if (value.is_array())
        out += "[]";
    else if (value.is_null())
        out += "null";
    else if (value.is_boolean())
        out += value.get<bool>() ? "true" : "false";
    else
        out += number_text(value);
    out += '\n';
}

// `first_inline` means the caller has already placed the cursor, so the first key gets no
// indentation. It matters only for mappings; sequences indent every dash.
static void emit_node(std::string& out, const nlohmann::ordered_json& value, size_t indent, bool first_inline)
{
    if (value.is_object()) {
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!(first && first_inline))
                append_indent(out, indent);
            first = false;
            out += scalar_text(key);
            out += ':';
            emit_after_indicator(out, item, indent, false);
        }
        return;
    }
    if (value.is_array()) {
        for (const auto& item : value) {
            append_indent(out, indent);
            out += '-';
            emit_after_indicator(out, item, indent, true);
        }
        return;
    }
    // Only a scalar at the root gets here, since emit_after_indicator passes on nothing but
    // non-empty containers.
    std::string line;
    emit_after_indicator(line, value, indent, false);
    out += line.substr(1); // drop the space that follows an indicator
}

std::string emit_yaml(const nlohmann::ordered_json& value)
{
    std::string out;
    // The loops in emit_node would write nothing for an empty root, and parse_yaml rejects a text
    // without a document.
    if ((value.is_object() || value.is_array()) && value.empty()) {
        out = value.is_object() ? "{}\n" : "[]\n";
        return out;
    }
    emit_node(out, value, 0, false);
    return out;
}

}
