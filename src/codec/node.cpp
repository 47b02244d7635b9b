/*
 * Decides what type of value a node's text stands for, and words nodes for error messages.
 * typed_by_look tries a plain scalar as null, boolean, integer and float in turn, through the
 * small text parsers above it, and falls back to a string; collections are converted recursively.
 * describe_unexpected applies the same rules to a plain scalar, so a message names the type the
 * text looks like. The functions share no state and leave their input node unchanged.
 */
#include "codec/node.h"

#include "codec/limits.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quoll::codec {

bool is_null_scalar(const Node& node)
{
    if (node.kind == Node::Kind::Null)
        return true;
    // Quoting makes the text a string: a plain null or an empty plain scalar counts as null, the
    // same text in quotes does not.
    if (node.kind != Node::Kind::Scalar || !node.plain)
        return false;
    const auto& t = node.text;
    return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

// Just these spellings count, so yes, on and tRUE stay strings. The output is left untouched when
// the result is false.
static bool parse_bool_text(const std::string& t, bool& value)
{
    if (t == "true" || t == "True" || t == "TRUE") {
        value = true;
        return true;
    }
    if (t == "false" || t == "False" || t == "FALSE") {
        value = false;
        return true;
    }
    return false;
}

// Reads a sign, then an optional base prefix, then digits: -0x10 gives negative and 16, 0o17 gives
// 15, and 010 is decimal 10. The outputs can change even when the result is false (12ab leaves 12
// in magnitude), so they count only on true.
bool parse_yaml_integer(const std::string& text, bool& negative, uint64_t& magnitude)
{
    std::string_view t = text;
    negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    // The size test asks for something after the prefix; a bare 0x is read as decimal and refused
    // at the x.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
        base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
        t.remove_prefix(2);
    }
    if (t.empty())
        return false;
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
    if (error != std::errc() || end != t.data() + t.size())
        return false;
    // i64 reaches down to -2^63; anything beyond is not an integer we can hold.
    if (negative && magnitude > (uint64_t(1) << 63))
        return false;
    // Zero carries no sign, so -0 and 0 come out the same.
    if (negative && magnitude == 0)
        negative = false;
    return true;
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// YAML 1.2 core schema float: [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
static bool looks_like_float(std::string_view t)
{
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    // Digits are counted on both sides of the point together, so 1. and .5 pass while a lone point
    // does not.
    size_t digits = 0;
    while (i < t.size() && is_digit(t[i]))
        ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        size_t exponent_digits = 0;
        while (i < t.size() && is_digit(t[i]))
            ++i, ++exponent_digits;
        if (exponent_digits == 0)
            return false;
    }
    return i == t.size();
}

static bool parse_yaml_float(const std::string& text, double& value)
{
    std::string_view t = text;
    bool negative = false;
    std::string_view unsigned_text = t;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        unsigned_text = t.substr(1);
    }
    if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") {
        value = negative ? -INFINITY : INFINITY;
        return true;
    }
    // Compared with its sign still on, so -.nan is no number and typed_by_look makes it a string.
    if (t == ".nan" || t == ".NaN" || t == ".NAN") {
        value = NAN;
        return true;
    }
    // Checked first because strtod alone would take more, such as inf, nan and 0x1p3. A match also
    // has at least one digit, so t[0] below exists.
    if (!looks_like_float(t))
        return false;
    std::string copy(t[0] == '+' ? t.substr(1) : t);
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size();
}

// Returns a new tree in which the nodes keep their positions and get the origin Content.
Node typed_by_look(const Node& node)
{
    Node out;
    out.origin = Node::Origin::Content;
    out.position = node.position;
    switch (node.kind) {
    case Node::Kind::Scalar: {
        if (!node.plain) {
            out.kind = Node::Kind::String;
            out.text = node.text;
            return out;
        }
        if (is_null_scalar(node)) {
            out.kind = Node::Kind::Null;
            return out;
        }
        if (parse_bool_text(node.text, out.boolean)) {
            out.kind = Node::Kind::Bool;
            return out;
        }
        // Integers must be tried before floats, because 12 matches the float pattern too. A failed
        // try can leave its outputs set: 1.50 goes on from here with magnitude 1 and becomes the
        // Float 1.5, so negative and magnitude count only when the kind is Integer.
        if (parse_yaml_integer(node.text, out.negative, out.magnitude)) {
            out.kind = Node::Kind::Integer;
            return out;
        }
        if (parse_yaml_float(node.text, out.number)) {
            out.kind = Node::Kind::Float;
            out.text = node.text;
            return out;
        }
        out.kind = Node::Kind::String;
        out.text = node.text;
        return out;
    }
    case Node::Kind::Sequence:
        out.kind = Node::Kind::Sequence;
        out.items.reserve(node.items.size());
        for (const auto& item : node.items)
            out.items.push_back(typed_by_look(item));
        return out;
    case Node::Kind::Mapping:
        out.kind = Node::Kind::Mapping;
        out.entries.reserve(node.entries.size());
        for (const auto& entry : node.entries)
            out.entries.push_back({ typed_by_look(entry.key), typed_by_look(entry.value) });
        return out;
    case Node::Kind::Null:
    case Node::Kind::Bool:
    case Node::Kind::Integer:
    case Node::Kind::Float:
    case Node::Kind::String: {
        // These kinds already have their type and no children to convert, so only the origin
        // changes.
        Node copy = node;
        copy.origin = Node::Origin::Content;
        return copy;
    }
    }
    std::unreachable();
}

// A value quoted in a message is cut to this many bytes: the value is the
// file's own text, possibly a whole file behind a link, and a message on
// standard error must not repeat it.

static std::string quote_for_message(const std::string& whole)
{
    std::string_view text = whole;
    bool cut = false;
    if (text.size() > MAX_QUOTED_BYTES) {
        size_t end = MAX_QUOTED_BYTES;
        // Steps back from the middle of a UTF-8 character to its first byte. If a three-byte
        // character fills bytes 39 to 41, end goes from 40 to 39 and the whole character is left
        // out.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text = text.substr(0, end);
        cut = true;
    }
    std::string out = "\"";
    // Escaping comes after the cut, so the quoted form can be longer than the limit.
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
            out += buffer;
        } else {
            out += c;
        }
    }
    // U+2026 HORIZONTAL ELLIPSIS marks the cut.
    return out + (cut ? "\xE2\x80\xA6\"" : "\"");
}

static std::string format_float(double value)
{
    // Handled before to_chars, which would give nan and inf; lacking a point and an e, these would
    // get .0 appended below.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // which fits well within 64 bytes, so the error is ignored.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
    std::string text(buffer, end);
    // A float shows as one even when it has no fraction: 3.0 is not the integer 3.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

std::string describe_unexpected(const Node& node)
{
    switch (node.kind) {
    case Node::Kind::Null:
        return "null";
    case Node::Kind::Bool:
        return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Integer:
        return "integer `" + std::string(node.negative ? "-" : "") + std::to_string(node.magnitude) + "`";
    case Node::Kind::Float:
        return "floating point `" + format_float(node.number) + "`";
    case Node::Kind::String:
        return "string " + quote_for_message(node.text);
    case Node::Kind::Scalar:
        // typed_by_look never gives a Scalar back for a Scalar, so this recursion goes one step
        // deep: a plain 12 is described as an integer, a quoted one as a string.
        if (node.plain)
            return describe_unexpected(typed_by_look(node));
        return "string " + quote_for_message(node.text);
    case Node::Kind::Sequence:
        return "sequence";
    case Node::Kind::Mapping:
        return "map";
    }
    std::unreachable();
}

}
