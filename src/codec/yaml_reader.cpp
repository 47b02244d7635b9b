#include "codec/yaml_reader.h"

#include "codec/limits.h"
#include "util/utf8.h"

#include <map>
#include <string>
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

class TreeBuilder {
public:
    explicit TreeBuilder(EventParser& parser)
        : m_parser(parser)
    {
    }

    // Builds the node whose first event is `event`.
    std::expected<Node, ReadError> build(const yaml_event_t* event, size_t depth)
    {
        Position position { event->start_mark.line + 1, event->start_mark.column + 1 };
        switch (event->type) {
        case YAML_ALIAS_EVENT:
            return expand_alias(reinterpret_cast<const char*>(event->data.alias.anchor), position);
        case YAML_SCALAR_EVENT:
            return build_scalar(event, position);
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
            if (depth >= MAX_NESTING_DEPTH)
                return std::unexpected(syntax_error("recursion limit exceeded", position));
            return event->type == YAML_SEQUENCE_START_EVENT ? build_sequence(event, position, depth)
                                                            : build_mapping(event, position, depth);
        default:
            return std::unexpected(syntax_error("unexpected YAML event", position));
        }
    }

private:
    static std::string anchor_of(const unsigned char* anchor)
    {
        return anchor ? reinterpret_cast<const char*>(anchor) : std::string();
    }

    void remember(const std::string& anchor, const Node& node)
    {
        if (!anchor.empty())
            m_anchors[anchor] = node;
    }

    static size_t count_nodes(const Node& node)
    {
        size_t count = 1;
        for (const auto& item : node.items)
            count += count_nodes(item);
        for (const auto& entry : node.entries)
            count += count_nodes(entry.key) + count_nodes(entry.value);
        return count;
    }

    std::expected<Node, ReadError> expand_alias(const std::string& anchor, Position position)
    {
        auto found = m_anchors.find(anchor);
        if (found == m_anchors.end())
            return std::unexpected(syntax_error("unknown anchor `" + anchor + "`", position));
        m_expanded += count_nodes(found->second);
        if (m_expanded > MAX_ALIAS_EXPANSION_NODES)
            return std::unexpected(syntax_error("alias expansion limit exceeded", position));
        return found->second;
    }

    std::expected<Node, ReadError> build_scalar(const yaml_event_t* event, Position position)
    {
        Node node;
        node.kind = Node::Kind::Scalar;
        node.origin = Node::Origin::Yaml;
        node.position = position;
        node.text.assign(reinterpret_cast<const char*>(event->data.scalar.value), event->data.scalar.length);
        node.plain = event->data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        // An explicit string tag makes a plain scalar a text, as quoting would.
        if (event->data.scalar.tag
            && std::string_view(reinterpret_cast<const char*>(event->data.scalar.tag)) == YAML_STR_TAG)
            node.plain = false;
        remember(anchor_of(event->data.scalar.anchor), node);
        return node;
    }

    std::expected<Node, ReadError> build_sequence(const yaml_event_t* event, Position position, size_t depth)
    {
        std::string anchor = anchor_of(event->data.sequence_start.anchor);
        Node node;
        node.kind = Node::Kind::Sequence;
        node.origin = Node::Origin::Yaml;
        node.position = position;
        while (true) {
            auto next = m_parser.next();
            if (!next)
                return std::unexpected(next.error());
            if ((*next)->type == YAML_SEQUENCE_END_EVENT)
                break;
            auto item = build(*next, depth + 1);
            if (!item)
                return std::unexpected(item.error());
            node.items.push_back(std::move(*item));
        }
        remember(anchor, node);
        return node;
    }

    std::expected<Node, ReadError> build_mapping(const yaml_event_t* event, Position position, size_t depth)
    {
        std::string anchor = anchor_of(event->data.mapping_start.anchor);
        Node node;
        node.kind = Node::Kind::Mapping;
        node.origin = Node::Origin::Yaml;
        node.position = position;
        while (true) {
            auto next = m_parser.next();
            if (!next)
                return std::unexpected(next.error());
            if ((*next)->type == YAML_MAPPING_END_EVENT)
                break;
            auto key = build(*next, depth + 1);
            if (!key)
                return std::unexpected(key.error());
            auto value_event = m_parser.next();
            if (!value_event)
                return std::unexpected(value_event.error());
            auto value = build(*value_event, depth + 1);
            if (!value)
                return std::unexpected(value.error());
            node.entries.push_back({ std::move(*key), std::move(*value) });
        }
        remember(anchor, node);
        return node;
    }

    EventParser& m_parser;
    std::map<std::string, Node> m_anchors;
    size_t m_expanded = 0;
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

std::expected<Node, ReadError> parse_yaml(std::string_view text)
{
    // libyaml reports bad bytes too, but refusing up front keeps invalid text
    // from ever reaching a record, whatever the parser would make of it.
    if (!utf8::is_valid(text))
        return std::unexpected(syntax_error("invalid UTF-8 in YAML text", {}));

    EventParser parser(text);
    if (auto start = expect_event(parser, YAML_STREAM_START_EVENT); !start)
        return std::unexpected(start.error());
    auto document = parser.next();
    if (!document)
        return std::unexpected(document.error());
    if ((*document)->type == YAML_STREAM_END_EVENT)
        return std::unexpected(syntax_error("EOF while parsing a value", {}));

    TreeBuilder builder(parser);
    auto first = parser.next();
    if (!first)
        return std::unexpected(first.error());
    auto root = builder.build(*first, 0);
    if (!root)
        return std::unexpected(root.error());
    if (auto end = expect_event(parser, YAML_DOCUMENT_END_EVENT); !end)
        return std::unexpected(end.error());
    auto after = parser.next();
    if (!after)
        return std::unexpected(after.error());
    // No position: the text is a fixed sentence that importers show as it
    // stands, and the second document's place adds nothing a user needs.
    if ((*after)->type != YAML_STREAM_END_EVENT)
        return std::unexpected(syntax_error("deserializing from YAML containing more than one document is not supported", {}));
    return root;
}

}
