/*
 * Parses JSON text into a Node tree in one forward pass over the bytes, without building a library
 * value first. parse_json_value_text checks the encoding, then a ValueReader moves its cursor m_at
 * through the text: read_value chooses a reader by the first byte, and arrays and objects call it
 * again one level deeper. On failure the readers return false and leave a message in m_error,
 * which read_document turns into the ReadError. Members gather in per-depth scratch lists before
 * they move to their node.
 */
#include "codec/json_value_reader.h"

#include "codec/limits.h"
#include "util/utf8.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

namespace quoll::codec {

namespace {

// A recursive-descent reader over the whole text (RFC 8259 §2 to §7). The
// text has been checked to be UTF-8 before it starts, so strings only need
// their escapes decoded.
class ValueReader {
public:
    // The text is borrowed, so it must stay alive while the reader runs; the nodes own copies of
    // their strings. Both outer lists get their full 128 slots here and never grow.
    explicit ValueReader(std::string_view text)
        : m_at(text.data())
        , m_end(text.data() + text.size())
        , m_item_scratch(MAX_NESTING_DEPTH)
        , m_entry_scratch(MAX_NESTING_DEPTH)
    {
    }

    std::expected<Node, ReadError> read_document()
    {
        Node root;
        skip_white_space();
        if (!read_value(root, 0))
            return std::unexpected(syntax_error(m_error, {}));
        skip_white_space();
        if (m_at != m_end)
            return std::unexpected(syntax_error("trailing characters", {}));
        return root;
    }

private:
    bool fail(const char* what)
    {
        // An empty m_error means that nothing has failed so far, so a message must not be empty.
        if (m_error.empty())
            m_error = what;
        return false;
    }

    // RFC 8259 §2: the four insignificant white-space characters.
    void skip_white_space()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool take_literal(std::string_view literal)
    {
        // The length is compared first so that memcmp can't run past the end of the text. What
        // follows the literal is left to the caller: in truex the x is refused as a trailing
        // character.
        if (static_cast<size_t>(m_end - m_at) < literal.size() || std::memcmp(m_at, literal.data(), literal.size()) != 0)
            return fail("expected value");
        m_at += literal.size();
        return true;
    }

    // Expects the cursor on the value's first byte, with white space already skipped, and leaves
    // it just past the value. The node passed in must be fresh, since strings and members are
    // appended to it.
    bool read_value(Node& out, size_t depth)
    {
        out.origin = Node::Origin::JsonValue;
        if (m_at == m_end)
            return fail("EOF while parsing a value");
        switch (*m_at) {
        case '{':
            return read_object(out, depth);
        case '[':
            return read_array(out, depth);
        case '"':
            out.kind = Node::Kind::String;
            return read_string(out.text);
        case 't':
            out.kind = Node::Kind::Bool;
            out.boolean = true;
            return take_literal("true");
        case 'f':
            out.kind = Node::Kind::Bool;
            out.boolean = false;
            return take_literal("false");
        case 'n':
            out.kind = Node::Kind::Null;
            return take_literal("null");
        default:
            // Anything else is tried as a number, and read_number answers "expected value" for a
            // byte that can't start one. That also refuses the closing bracket in [1,].
            return read_number(out);
        }
    }

    // The members of the collection being read at `depth` gather in a list
    // kept for that depth, whose room is reused by every later collection
    // there; the finished collection gets a list of exactly its size. So no
    // collection moves its members while it grows, and none holds more room
    // than it needs.
    // The lists are all made up front: one level's list must stay where it is
    // while deeper levels read.
    template <class T>
    static std::vector<T>& scratch(std::vector<std::vector<T>>& lists, size_t depth)
    {
        lists[depth].clear();
        return lists[depth];
    }

    template <class T>
    static void keep(std::vector<T>& gathered, std::vector<T>& out)
    {
        out.reserve(gathered.size());
        std::move(gathered.begin(), gathered.end(), std::back_inserter(out));
        // Drops the moved-from members but keeps the list's capacity for the next collection at
        // this depth.
        gathered.clear();
    }

    bool enter(size_t depth)
    {
        // This test has to come before scratch is called with the same depth: it keeps the index
        // within the 128 lists, 0 to 127.
        if (depth >= MAX_NESTING_DEPTH)
            return fail("recursion limit exceeded");
        ++m_at;
        skip_white_space();
        return true;
    }

    bool read_array(Node& out, size_t depth)
    {
        out.kind = Node::Kind::Sequence;
        if (!enter(depth))
            return false;
        // The closing bracket is accepted without an item only here, right after the opening one;
        // after a comma a value must follow. An empty array never touches the scratch list.
        if (m_at != m_end && *m_at == ']') {
            ++m_at;
            return true;
        }
        auto& items = scratch(m_item_scratch, depth);
        for (;;) {
            // The reference stays valid while the item is read, because nested collections use the
            // lists of deeper levels and this list grows only on the next turn.
            Node& item = items.emplace_back();
            if (!read_value(item, depth + 1))
                return false;
            skip_white_space();
            if (m_at == m_end)
                return fail("EOF while parsing a list");
            if (*m_at == ']') {
                ++m_at;
                keep(items, out.items);
                return true;
            }
            if (*m_at != ',')
                return fail("expected `,` or `]`");
            ++m_at;
            skip_white_space();
        }
    }

    bool read_object(Node& out, size_t depth)
    {
        out.kind = Node::Kind::Mapping;
        if (!enter(depth))
            return false;
        if (m_at != m_end && *m_at == '}') {
            ++m_at;
            return true;
        }
        auto& entries = scratch(m_entry_scratch, depth);
        for (;;) {
            // Reached both after the opening brace and after a comma, so {"a":1,} fails here.
            if (m_at == m_end || *m_at != '"')
                return fail("key must be a string");
            Entry& entry = entries.emplace_back();
            entry.key.kind = Node::Kind::String;
            entry.key.origin = Node::Origin::JsonValue;
            if (!read_string(entry.key.text))
                return false;
            skip_white_space();
            if (m_at == m_end || *m_at != ':')
                return fail("expected `:`");
            ++m_at;
            skip_white_space();
            if (!read_value(entry.value, depth + 1))
                return false;
            skip_white_space();
            if (m_at == m_end)
                return fail("EOF while parsing an object");
            if (*m_at == '}') {
                ++m_at;
                keep(entries, out.entries);
                return true;
            }
            if (*m_at != ',')
                return fail("expected `,` or `}`");
            ++m_at;
            skip_white_space();
        }
    }

    // Takes four hex digits, most significant first: 00e9 gives 0xE9. On a bad digit the cursor
    // has already moved, which doesn't matter because the callers then fail the whole parse.
    std::optional<char32_t> read_hex4()
    {
        if (m_end - m_at < 4)
            return std::nullopt;
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *m_at++;
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= char32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= char32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= char32_t(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }

    // RFC 8259 §7, with UTF-16 surrogate pairs joined and lone ones refused.
    bool read_escape(std::string& out)
    {
        if (m_at == m_end)
            return fail("EOF while parsing a string");
        char c = *m_at++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return fail("invalid escape");
        }
        auto unit = read_hex4();
        if (!unit)
            return fail("invalid \\u escape");
        char32_t code_point = *unit;
        // A trailing surrogate is legal only after a leading one, and the branch below consumes it
        // there, so one met here stands alone.
        if (code_point >= 0xDC00 && code_point <= 0xDFFF)
            return fail("lone trailing surrogate in a \\u escape");
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                return fail("lone leading surrogate in a \\u escape");
            m_at += 2;
            auto low = read_hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return fail("lone leading surrogate in a \\u escape");
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        utf8::append_code_point(out, code_point);
        return true;
    }

    // Finds the longest stretch without escapes and appends it in one go, then handles the byte
    // that ended it: a quote finishes the string, a backslash starts an escape, and a control
    // character or the end of the text is an error.
    bool read_string(std::string& out)
    {
        ++m_at; // the opening quote
        for (;;) {
            const char* run = m_at;
            // The cast matters where char is signed: the bytes of multi-byte characters, 0x80 and
            // up, would otherwise be negative and look like control characters.
            while (m_at != m_end && *m_at != '"' && *m_at != '\\' && static_cast<unsigned char>(*m_at) >= 0x20)
                ++m_at;
            out.append(run, m_at);
            if (m_at == m_end)
                return fail("EOF while parsing a string");
            if (*m_at == '"') {
                ++m_at;
                return true;
            }
            if (*m_at != '\\')
                return fail("control character in a string");
            ++m_at;
            if (!read_escape(out))
                return false;
        }
    }

    // RFC 8259 §6. Integers that fit 64 bits keep their exact value; the rest
    // are floats, as a parsed value holds them.
    bool read_number(Node& out)
    {
        const char* start = m_at;
        if (m_at != m_end && *m_at == '-')
            ++m_at;
        if (m_at == m_end || *m_at < '0' || *m_at > '9')
            return fail("expected value");
        // After a leading zero no more integer digits are taken, so the 1 of 01 is left for the
        // caller, which refuses it.
        if (*m_at == '0')
            ++m_at;
        else
            skip_digits();
        bool integral = true;
        if (m_at != m_end && *m_at == '.') {
            integral = false;
            ++m_at;
            if (!skip_digits())
                return fail("invalid number");
        }
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
            integral = false;
            ++m_at;
            if (m_at != m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (!skip_digits())
                return fail("invalid number");
        }
        // An integer that doesn't fit falls through and is read as a double: 18446744073709551616
        // becomes a Float of about 1.8e19.
        if (integral && read_integer(start, out))
            return true;
        // Locale-free, unlike strtod: a desktop process runs under the user's locale.
        double value = 0;
        auto [end, error] = std::from_chars(start, m_at, value);
        // A number such as 1e400 is refused here instead of turning into infinity.
        if (error == std::errc::result_out_of_range)
            return fail("number out of range");
        if (end != m_at || error != std::errc())
            return fail("invalid number");
        out.kind = Node::Kind::Float;
        out.number = value;
        return true;
    }

    // The result tells whether there was at least one digit, which is how 1. and 1e+ are refused.
    bool skip_digits()
    {
        const char* first = m_at;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        return m_at != first;
    }

    // False when the integer does not fit: a negative one below INT64_MIN or
    // a positive one above UINT64_MAX.
    bool read_integer(const char* start, Node& out)
    {
        bool negative = *start == '-';
        uint64_t magnitude = 0;
        // For an unsigned type from_chars accepts no minus sign, so the sign is stepped over
        // first.
        auto [end, error] = std::from_chars(start + (negative ? 1 : 0), m_at, magnitude);
        if (error != std::errc() || end != m_at)
            return false;
        // The bound is 2^63, so -9223372036854775808 is still an integer and -9223372036854775809
        // goes on to become a float.
        if (negative && magnitude > uint64_t(INT64_MAX) + 1)
            return false;
        out.kind = Node::Kind::Integer;
        out.negative = negative && magnitude != 0; // -0 is the integer 0
        out.magnitude = magnitude;
        return true;
    }

    // The cursor only moves forward. It is compared with m_end before a new byte is looked at,
    // since a string_view need not end in a null character.
    const char* m_at;
    const char* m_end;
    std::string m_error;
    std::vector<std::vector<Node>> m_item_scratch;
    std::vector<std::vector<Entry>> m_entry_scratch;
};

}

std::expected<Node, ReadError> parse_json_value_text(std::string_view text)
{
    if (!utf8::is_valid(text))
        return std::unexpected(syntax_error("invalid UTF-8", {}));
    return ValueReader(text).read_document();
}

}
