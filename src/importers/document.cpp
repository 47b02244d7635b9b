#include "importers/document.h"

#include "codec/json_reader.h"
#include "codec/yaml_reader.h"

#include <cmath>
#include <new>

namespace quoll::importer {

using codec::Node;

// The text a mapping key stands for: JSON keys are texts, and a YAML key is
// the scalar as written (an OpenAPI response code `200:` is the key "200").
static std::expected<std::string, codec::ReadError> key_text(const Node& key)
{
    if (key.kind == Node::Kind::String || key.kind == Node::Kind::Scalar)
        return key.text;
    return std::unexpected(codec::invalid_type(key, "a text key"));
}

// Depth needs no check here: both readers refuse nesting beyond
// codec::MAX_NESTING_DEPTH, so this recursion is bounded by the same limit.
// The reader's tree is taken apart while the document is built, so the two
// are never held whole at the same time: the reader's nodes are several
// times larger than the document's values.
static std::expected<Document, codec::ReadError> to_document(Node&& node)
{
    switch (node.kind) {
    case Node::Kind::Scalar:
        return to_document(codec::typed_by_look(node));
    case Node::Kind::Null:
        return Document();
    case Node::Kind::Bool:
        return Document(node.boolean);
    case Node::Kind::Integer:
        if (!node.negative)
            return Document(node.magnitude);
        if (node.magnitude <= uint64_t(1) << 63)
            return Document(static_cast<int64_t>(uint64_t(0) - node.magnitude));
        return Document(-static_cast<double>(node.magnitude));
    case Node::Kind::Float:
        // JSON has no number for infinity or NaN (YAML's .inf and .nan, or
        // 1e400 overflowing): written back as JSON such a value would turn
        // into null unseen, so it stays the text it was written as.
        if (!std::isfinite(node.number))
            return Document(std::move(node.text));
        return Document(node.number);
    case Node::Kind::String:
        return Document(std::move(node.text));
    case Node::Kind::Sequence: {
        Document list = Document::array();
        for (auto& item : node.items) {
            auto converted = to_document(std::move(item));
            if (!converted)
                return converted;
            item = Node();
            list.push_back(std::move(*converted));
        }
        std::vector<Node>().swap(node.items);
        return list;
    }
    case Node::Kind::Mapping: {
        Document object = Document::object();
        for (auto& entry : node.entries) {
            auto key = key_text(entry.key);
            if (!key)
                return std::unexpected(key.error());
            auto converted = to_document(std::move(entry.value));
            if (!converted)
                return converted;
            entry = codec::Entry();
            // A repeated key keeps its last value, as JSON readers commonly do.
            object[std::move(*key)] = std::move(*converted);
        }
        std::vector<codec::Entry>().swap(node.entries);
        return object;
    }
    }
    std::unreachable();
}

// Memory running out on a huge input is the input's failure, never an abort.
static std::expected<Document, codec::ReadError> read_tree(std::string_view text, bool yaml)
{
    try {
        auto tree = yaml ? codec::parse_yaml(text) : codec::parse_json_text(text);
        if (!tree)
            return std::unexpected(tree.error());
        return to_document(std::move(*tree));
    } catch (const std::bad_alloc&) {
        return std::unexpected(codec::syntax_error("the document is too large to read", {}));
    }
}

std::expected<Document, ImportError> parse_document(std::string_view text)
{
    if (auto json = read_tree(text, false))
        return std::move(*json);
    auto yaml = read_tree(text, true);
    if (!yaml)
        return std::unexpected(ImportError::not_a_document(yaml.error().message()));
    return std::move(*yaml);
}

std::expected<Document, ImportError> parse_json_document(std::string_view text)
{
    auto json = read_tree(text, false);
    if (!json)
        return std::unexpected(ImportError::invalid_json(json.error().message()));
    return std::move(*json);
}

std::string to_compact_json(const Document& document)
{
    return document.dump(-1, ' ', false, Document::error_handler_t::replace);
}

std::string to_indented_json(const Document& document)
{
    return document.dump(2, ' ', false, Document::error_handler_t::replace);
}

const Document* member(const Document& document, std::string_view key)
{
    if (!document.is_object())
        return nullptr;
    auto found = document.find(key);
    return found == document.end() ? nullptr : &*found;
}

const Document* member(const Document* document, std::string_view key)
{
    return document ? member(*document, key) : nullptr;
}

const std::string* text_member(const Document* document, std::string_view key)
{
    const Document* value = member(document, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string text_or_empty(const std::string* text)
{
    return text ? *text : std::string();
}

const Document* list_member(const Document* document, std::string_view key)
{
    const Document* value = member(document, key);
    return value && value->is_array() ? value : nullptr;
}

std::optional<bool> bool_member(const Document* document, std::string_view key)
{
    const Document* value = member(document, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

}
