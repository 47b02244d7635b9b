#include "codec/yaml_reader.h"

#include "codec/limits.h"
#include "util/utf8.h"

#include <map>
#include <new>
#include <string>
#include <vector>
#include <yaml.h>

namespace quoll::codec {

namespace {

class EventParser {
public:
    explicit EventParser(std::string_view text)
    {
        yaml_parser_initialize(&m_parser);
        yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        yaml_parser_set_encoding(&m_parser, YAML_UTF8_ENCODING);
    }
    ~EventParser()
    {
        if (m_has_event)
            yaml_event_delete(&m_event);
        yaml_parser_delete(&m_parser);
    }
    EventParser(const EventParser&) = delete;
    EventParser& operator=(const EventParser&) = delete;

    std::expected<const yaml_event_t*, ReadError> next()
    {
        if (m_has_event) {
            yaml_event_delete(&m_event);
            m_has_event = false;
        }
        if (!yaml_parser_parse(&m_parser, &m_event)) {
            std::string problem = m_parser.problem ? m_parser.problem : "invalid YAML";
            if (m_parser.context)
                problem = std::string(m_parser.context) + ": " + problem;
            Position position { m_parser.problem_mark.line + 1, m_parser.problem_mark.column + 1 };
            return std::unexpected(syntax_error(problem, position));
        }
        m_has_event = true;
        return &m_event;
    }

private:
    yaml_parser_t m_parser {};
    yaml_event_t m_event {};
    bool m_has_event = false;
};

// One parser event kept after the parser moved on: what the tree needs of it.
struct StoredEvent {
    yaml_event_type_t type;
    Position position;
    std::string text;  // a scalar's value
    bool plain = false; // a scalar written without quotes and without an explicit string tag
    size_t target = 0;  // an alias: the index of the first event of the node it names
};

}

// Anchor names quoted in messages are cut to this many bytes: a name is the
// file's own text, and a message must not repeat a whole file.
constexpr size_t MAX_QUOTED_ANCHOR_BYTES = MAX_QUOTED_BYTES;

static std::string quoted_anchor(std::string_view anchor)
{
    if (anchor.size() <= MAX_QUOTED_ANCHOR_BYTES)
        return "`" + std::string(anchor) + "`";
    size_t cut = MAX_QUOTED_ANCHOR_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(anchor[cut]) & 0xC0) == 0x80)
        --cut;
    return "`" + std::string(anchor.substr(0, cut)) + "\xE2\x80\xA6`";
}

static Position position_of(const yaml_event_t* event)
{
    return { event->start_mark.line + 1, event->start_mark.column + 1 };
}

namespace {

// The events of one document's root node, in order, with every alias resolved
// to the anchor defined before it. An anchor costs nothing but its index: the
// node it names is built again from its events for each alias, and only those
// copies count against the expansion limits, so that anchors alone never copy
// a subtree.
class EventLog {
public:
    std::expected<void, ReadError> collect(EventParser& parser, const yaml_event_t* first)
    {
        const yaml_event_t* event = first;
        size_t depth = 0;
        while (true) {
            if (auto added = add(event, depth); !added)
                return added;
            if (depth == 0)
                return {};
            auto next = parser.next();
            if (!next)
                return std::unexpected(next.error());
            event = *next;
        }
    }

    const std::vector<StoredEvent>& events() const { return m_events; }

private:
    static std::string anchor_of(const unsigned char* anchor)
    {
        return anchor ? reinterpret_cast<const char*>(anchor) : std::string();
    }

    // Adds the event and keeps `depth`, the number of collections left open.
    std::expected<void, ReadError> add(const yaml_event_t* event, size_t& depth)
    {
        Position position = position_of(event);
        StoredEvent stored { event->type, position, {}, false, 0 };
        switch (event->type) {
        case YAML_ALIAS_EVENT: {
            std::string anchor = anchor_of(event->data.alias.anchor);
            auto found = m_anchors.find(anchor);
            if (found == m_anchors.end())
                return std::unexpected(syntax_error("unknown anchor " + quoted_anchor(anchor), position));
            stored.target = found->second;
            m_events.push_back(std::move(stored));
            return {};
        }
        case YAML_SCALAR_EVENT: {
            stored.text.assign(reinterpret_cast<const char*>(event->data.scalar.value), event->data.scalar.length);
            stored.plain = event->data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
            // An explicit string tag makes a plain scalar a text, as quoting would.
            if (event->data.scalar.tag
                && std::string_view(reinterpret_cast<const char*>(event->data.scalar.tag)) == YAML_STR_TAG)
                stored.plain = false;
            m_events.push_back(std::move(stored));
            // Named once complete, as an alias inside the node cannot name it.
            if (auto anchor = anchor_of(event->data.scalar.anchor); !anchor.empty())
                m_anchors[anchor] = m_events.size() - 1;
            return {};
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            if (depth >= MAX_NESTING_DEPTH)
                return std::unexpected(syntax_error("recursion limit exceeded", position));
            m_open.push_back({ m_events.size(),
                anchor_of(event->type == YAML_SEQUENCE_START_EVENT ? event->data.sequence_start.anchor
                                                                   : event->data.mapping_start.anchor) });
            m_events.push_back(std::move(stored));
            ++depth;
            return {};
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
            m_events.push_back(std::move(stored));
            OpenCollection closed = std::move(m_open.back());
            m_open.pop_back();
            --depth;
            if (!closed.anchor.empty())
                m_anchors[closed.anchor] = closed.start;
            return {};
        }
        default:
            return std::unexpected(syntax_error("unexpected YAML event", position));
        }
    }

    struct OpenCollection {
        size_t start;
        std::string anchor;
    };

    std::vector<StoredEvent> m_events;
    std::vector<OpenCollection> m_open;
    std::map<std::string, size_t> m_anchors;
};

// The tree of a collected document. Nodes built for an alias count against
// the expansion limits, by number and by the bytes of their texts; the depth
// of the whole tree, aliases included, stays within MAX_NESTING_DEPTH.
class TreeBuilder {
public:
    explicit TreeBuilder(const std::vector<StoredEvent>& events)
        : m_events(events)
    {
    }

    std::expected<Node, ReadError> build_root()
    {
        size_t at = 0;
        return build(at, 0, 0);
    }

private:
    // Builds the node whose first event is at `at` and leaves `at` after its
    // last event. `aliases` is how many aliases the node is being built for.
    std::expected<Node, ReadError> build(size_t& at, size_t depth, size_t aliases)
    {
        const StoredEvent& event = m_events[at];
        if (aliases > 0) {
            m_expanded_nodes += 1;
            m_expanded_bytes += event.text.size();
            if (m_expanded_nodes > MAX_ALIAS_EXPANSION_NODES || m_expanded_bytes > MAX_ALIAS_EXPANSION_BYTES)
                return std::unexpected(syntax_error("alias expansion limit exceeded", event.position));
        }
        switch (event.type) {
        case YAML_ALIAS_EVENT: {
            ++at;
            size_t target = event.target;
            // The alias itself is no node of the result; its copy is.
            if (aliases > 0)
                m_expanded_nodes -= 1;
            return build(target, depth, aliases + 1);
        }
        case YAML_SCALAR_EVENT: {
            ++at;
            Node node;
            node.kind = Node::Kind::Scalar;
            node.origin = Node::Origin::Yaml;
            node.position = event.position;
            node.text = event.text;
            node.plain = event.plain;
            return node;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
            if (depth >= MAX_NESTING_DEPTH)
                return std::unexpected(syntax_error("recursion limit exceeded", event.position));
            return event.type == YAML_SEQUENCE_START_EVENT ? build_sequence(at, depth, aliases)
                                                           : build_mapping(at, depth, aliases);
        default:
            return std::unexpected(syntax_error("unexpected YAML event", event.position));
        }
    }

    static Node collection(Node::Kind kind, Position position)
    {
        Node node;
        node.kind = kind;
        node.origin = Node::Origin::Yaml;
        node.position = position;
        return node;
    }

    std::expected<Node, ReadError> build_sequence(size_t& at, size_t depth, size_t aliases)
    {
        Node node = collection(Node::Kind::Sequence, m_events[at].position);
        ++at;
        while (m_events[at].type != YAML_SEQUENCE_END_EVENT) {
            auto item = build(at, depth + 1, aliases);
            if (!item)
                return std::unexpected(item.error());
            node.items.push_back(std::move(*item));
        }
        ++at;
        return node;
    }

    std::expected<Node, ReadError> build_mapping(size_t& at, size_t depth, size_t aliases)
    {
        Node node = collection(Node::Kind::Mapping, m_events[at].position);
        ++at;
        while (m_events[at].type != YAML_MAPPING_END_EVENT) {
            auto key = build(at, depth + 1, aliases);
            if (!key)
                return std::unexpected(key.error());
            auto value = build(at, depth + 1, aliases);
            if (!value)
                return std::unexpected(value.error());
            node.entries.push_back({ std::move(*key), std::move(*value) });
        }
        ++at;
        return node;
    }

    const std::vector<StoredEvent>& m_events;
    size_t m_expanded_nodes = 0;
    size_t m_expanded_bytes = 0;
};

}

static std::expected<const yaml_event_t*, ReadError> expect_event(EventParser& parser, yaml_event_type_t type)
{
    auto event = parser.next();
    if (!event)
        return event;
    if ((*event)->type != type)
        return std::unexpected(syntax_error("unexpected YAML structure",
            { (*event)->start_mark.line + 1, (*event)->start_mark.column + 1 }));
    return event;
}

// A UTF-8 byte-order mark, which some editors put at the start of every file
// they save; YAML 1.2 §5.2 allows it at the start of a stream.
static constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

static std::expected<Node, ReadError> parse_document(std::string_view text)
{
    EventParser parser(text);
    if (auto start = expect_event(parser, YAML_STREAM_START_EVENT); !start)
        return std::unexpected(start.error());
    auto document = parser.next();
    if (!document)
        return std::unexpected(document.error());
    if ((*document)->type == YAML_STREAM_END_EVENT)
        return std::unexpected(syntax_error("EOF while parsing a value", {}));

    auto first = parser.next();
    if (!first)
        return std::unexpected(first.error());
    EventLog log;
    if (auto collected = log.collect(parser, *first); !collected)
        return std::unexpected(collected.error());
    if (auto end = expect_event(parser, YAML_DOCUMENT_END_EVENT); !end)
        return std::unexpected(end.error());
    auto after = parser.next();
    if (!after)
        return std::unexpected(after.error());
    // No position: the text is a fixed sentence that importers show as it
    // stands, and the second document's place adds nothing a user needs.
    if ((*after)->type != YAML_STREAM_END_EVENT)
        return std::unexpected(syntax_error("deserializing from YAML containing more than one document is not supported", {}));
    return TreeBuilder(log.events()).build_root();
}

std::expected<Node, ReadError> parse_yaml(std::string_view text)
{
    if (text.starts_with(BYTE_ORDER_MARK))
        text.remove_prefix(BYTE_ORDER_MARK.size());
    // libyaml reports bad bytes too, but refusing up front keeps invalid text
    // from ever reaching a record, whatever the parser would make of it.
    if (!utf8::is_valid(text))
        return std::unexpected(syntax_error("invalid UTF-8 in YAML text", {}));
    try {
        return parse_document(text);
    } catch (const std::bad_alloc&) {
        return std::unexpected(syntax_error("not enough memory to read the YAML text", {}));
    }
}

}
