/*
 * Builds Node trees from JSON in two ways. For text, the library's lexer pulls characters through
 * TrackingIterator, which updates a shared Tracker, and the parser reports events to TreeSax,
 * which stamps nodes with the tracker's position and assembles them on a stack. For a value the
 * library has already parsed, convert walks it recursively and leaves positions unset. Both refuse
 * collections nested beyond the same limit and store integers as a sign and a magnitude.
 */
#include "codec/json_reader.h"

#include "codec/limits.h"
#include "util/utf8.h"

#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

namespace quoll::codec {

namespace {

// Columns count the bytes consumed on the current line, so 0 means that nothing of the line has
// been read yet.
struct Tracker {
    size_t line = 1;
    size_t column = 0;
};

// Feeds the JSON lexer while keeping track of the line and column it has
// reached, since the SAX interface itself reports no positions.
class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    // The tracker is borrowed and shared by copies of the iterator. Advancing two copies over the
    // same text would count it twice, so the text must be read in a single pass.
    TrackingIterator(const char* at, Tracker* tracker)
        : m_at(at)
        , m_tracker(tracker)
    {
    }
    reference operator*() const { return *m_at; }
    TrackingIterator& operator++()
    {
        if (*m_at == '\n') {
            ++m_tracker->line;
            m_tracker->column = 0;
        } else {
            ++m_tracker->column;
        }
        ++m_at;
        return *this;
    }
    TrackingIterator operator++(int)
    {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const TrackingIterator& other) const { return m_at == other.m_at; }

private:
    const char* m_at = nullptr;
    Tracker* m_tracker = nullptr;
};

// Receives the parse events in document order. Open collections wait on m_stack, innermost last,
// and a finished node goes through add to its parent or becomes the root. A handler that returns
// false stops the parse, with the reason left in error.
class TreeSax {
public:
    explicit TreeSax(const Tracker& tracker)
        : m_tracker(tracker)
    {
    }

    bool null() { return add(make(Node::Kind::Null)); }
    bool boolean(bool value)
    {
        Node node = make(Node::Kind::Bool);
        node.boolean = value;
        return add(std::move(node));
    }
    bool number_integer(nlohmann::json::number_integer_t value)
    {
        Node node = make(Node::Kind::Integer);
        node.negative = value < 0;
        // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN, whose
        // negation overflows int64_t. For -5, 0 - (2^64 - 5) wraps around to 5.
        node.magnitude = value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        return add(std::move(node));
    }
    bool number_unsigned(nlohmann::json::number_unsigned_t value)
    {
        Node node = make(Node::Kind::Integer);
        node.magnitude = value;
        return add(std::move(node));
    }
    bool number_float(nlohmann::json::number_float_t value, const std::string& text)
    {
        Node node = make(Node::Kind::Float);
        node.number = value;
        // The literal is kept beside the double because the double alone can't tell 1.50 from 1.5.
        node.text = text;
        return add(std::move(node));
    }
    bool string(std::string& value)
    {
        Node node = make(Node::Kind::String);
        node.text = std::move(value);
        return add(std::move(node));
    }
    bool binary(nlohmann::json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(Node::Kind::Mapping); }
    bool key(std::string& value)
    {
        Node key = make(Node::Kind::String);
        key.text = std::move(value);
        m_pending_keys.push_back(std::move(key));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::Sequence); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
    {
        return fail(clean_message(error.what()));
    }

    std::optional<ReadError> error;
    std::optional<Node> root;

private:
    Position here() const { return { m_tracker.line, m_tracker.column }; }

    // The position is where the lexer has got to, which is past the token and not at its start: in
    // {"a": 1} the key gets column 4. A collection is stamped when it opens, not when it closes.
    Node make(Node::Kind kind) const
    {
        Node node;
        node.kind = kind;
        node.origin = Node::Origin::JsonText;
        node.position = here();
        return node;
    }

    bool fail(std::string text)
    {
        // The first failure wins, so a later report can't hide the cause.
        if (!error)
            error = syntax_error(std::move(text), here());
        return false;
    }

    bool open(Node::Kind kind)
    {
        // With 128 collections open the next one is refused; scalars inside the innermost one are
        // not counted.
        if (m_stack.size() >= MAX_NESTING_DEPTH)
            return fail("recursion limit exceeded");
        m_stack.push_back(make(kind));
        return true;
    }

    bool close()
    {
        // The collection must leave the stack before add runs, or add would take it for its own
        // parent.
        Node done = std::move(m_stack.back());
        m_stack.pop_back();
        return add(std::move(done));
    }

    bool add(Node node)
    {
        if (m_stack.empty()) {
            root = std::move(node);
            return true;
        }
        Node& parent = m_stack.back();
        if (parent.kind == Node::Kind::Sequence) {
            parent.items.push_back(std::move(node));
            return true;
        }
        // Pending keys form a stack that follows the nesting. In {"a":{"b":1}} both a and b are
        // waiting when 1 arrives; 1 takes b, and the inner object, once closed, takes a.
        Node key = std::move(m_pending_keys.back());
        m_pending_keys.pop_back();
        parent.entries.push_back({ std::move(key), std::move(node) });
        return true;
    }

    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." → "syntax error ..."
    static std::string clean_message(std::string text)
    {
        if (auto colon = text.find(": "); colon != std::string::npos && text.starts_with("[json.exception"))
            text = text.substr(colon + 2);
        return text;
    }

    // A reference and not a copy, since the tracker keeps moving during the parse; it must outlive
    // this object.
    const Tracker& m_tracker;
    std::vector<Node> m_stack;
    std::vector<Node> m_pending_keys;
};

}

std::expected<Node, ReadError> parse_json_text(std::string_view text)
{
    Tracker tracker;
    TreeSax sax(tracker);
    TrackingIterator begin(text.data(), &tracker);
    TrackingIterator end(text.data() + text.size(), &tracker);
    // The last two arguments make the library refuse anything but white space after the value and
    // treat comments as errors.
    bool ok = nlohmann::json::sax_parse(begin, end, &sax, nlohmann::json::input_format_t::json, true, false);
    // A root may already exist when the parse fails, as with trailing characters after a complete
    // value, so the result is tested as well as the root.
    if (!ok || !sax.root) {
        if (sax.error)
            return std::unexpected(*sax.error);
        return std::unexpected(syntax_error("EOF while parsing a value", { tracker.line, tracker.column }));
    }
    return std::move(*sax.root);
}

static std::expected<Node, ReadError> convert(const nlohmann::json& value, size_t depth)
{
    Node node;
    node.origin = Node::Origin::JsonValue;
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        node.kind = Node::Kind::Null;
        return node;
    case nlohmann::json::value_t::boolean:
        node.kind = Node::Kind::Bool;
        node.boolean = value.get<bool>();
        return node;
    case nlohmann::json::value_t::number_integer: {
        auto number = value.get<int64_t>();
        node.kind = Node::Kind::Integer;
        node.negative = number < 0;
        node.magnitude = number < 0 ? uint64_t(0) - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
        return node;
    }
    case nlohmann::json::value_t::number_unsigned:
        node.kind = Node::Kind::Integer;
        node.magnitude = value.get<uint64_t>();
        return node;
    case nlohmann::json::value_t::number_float:
        node.kind = Node::Kind::Float;
        node.number = value.get<double>();
        return node;
    case nlohmann::json::value_t::string:
        node.kind = Node::Kind::String;
        node.text = value.get_ref<const std::string&>();
        // The library checks UTF-8 when it parses or dumps, not when a value is built in code, so
        // the bytes are checked here.
        if (!utf8::is_valid(node.text))
            return std::unexpected(syntax_error("invalid UTF-8 in a JSON string", {}));
        return node;
    case nlohmann::json::value_t::binary:
        return std::unexpected(syntax_error("binary values are not JSON", {}));
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
        break;
    }
    // Tested after the scalar kinds have returned, so a scalar inside 128 collections passes while
    // a 129th nested collection does not.
    if (depth >= MAX_NESTING_DEPTH)
        return std::unexpected(syntax_error("recursion limit exceeded", {}));
    if (value.is_array()) {
        node.kind = Node::Kind::Sequence;
        node.items.reserve(value.size());
        for (const auto& item : value) {
            // An error from a deeper level is handed up unchanged, and the part of the tree built
            // so far is dropped.
            auto converted = convert(item, depth + 1);
            if (!converted)
                return converted;
            node.items.push_back(std::move(*converted));
        }
        return node;
    }
    node.kind = Node::Kind::Mapping;
    node.entries.reserve(value.size());
    // The library's object holds each key once, so a key repeated in the source text can no longer
    // be noticed here.
    for (const auto& [key, item] : value.items()) {
        auto converted = convert(item, depth + 1);
        if (!converted)
            return converted;
        if (!utf8::is_valid(key))
            return std::unexpected(syntax_error("invalid UTF-8 in a JSON key", {}));
        Node key_node;
        key_node.kind = Node::Kind::String;
        key_node.origin = Node::Origin::JsonValue;
        key_node.text = key;
        node.entries.push_back({ std::move(key_node), std::move(*converted) });
    }
    return node;
}

std::expected<Node, ReadError> node_from_json(const nlohmann::json& value)
{
    return convert(value, 0);
}

}
