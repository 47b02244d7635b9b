/*
 * Reads the basic values out of a parsed node: text, booleans, numbers, free-form JSON, variant
 * names and mapping keys. Typed nodes are matched by their kind, while a plain YAML scalar is
 * typed here, at the moment a reader asks for a boolean, a number or JSON. A reader returns
 * nothing on success and a ReadError that describes the node as it was given on failure. The
 * record templates call these functions for the leaves of the tree and do range checks and field
 * lookup themselves.
 */
#include "codec/record.h"

#include "codec/record_internal.h"

namespace quoll::codec::detail {

// Narrower than is_null_scalar: `~` and `null` have text and the quoted \"\" is not plain, so
// neither counts as empty here. A list written as `~` is therefore a type error, while one with
// nothing after the colon is an empty list.
bool is_empty_yaml_node(const Node& node)
{
    return node.kind == Node::Kind::Scalar && node.plain && node.text.empty();
}

std::optional<ReadError> read_string(const Node& node, std::string& out)
{
    // A YAML scalar is text exactly as written, whatever it looks like.
    if (node.kind == Node::Kind::Scalar || node.kind == Node::Kind::String) {
        out = node.text;
        return std::nullopt;
    }
    return invalid_type(node, "a string");
}

std::optional<ReadError> read_bool(const Node& node, bool& out)
{
    if (node.kind == Node::Kind::Bool) {
        out = node.boolean;
        return std::nullopt;
    }
    // A quoted \"true\" is text and is refused; the look of a scalar counts only when it is plain.
    if (node.kind == Node::Kind::Scalar && node.plain) {
        Node typed = typed_by_look(node);
        if (typed.kind == Node::Kind::Bool) {
            out = typed.boolean;
            return std::nullopt;
        }
    }
    return invalid_type(node, "a boolean");
}

std::optional<ReadError> read_integer(const Node& node, bool& negative, uint64_t& magnitude, std::string_view expected)
{
    if (node.kind == Node::Kind::Integer) {
        negative = node.negative;
        magnitude = node.magnitude;
        return std::nullopt;
    }
    // The outputs hold sign and magnitude without regard to the width of the target; the caller
    // must check the range. A float such as 1.0 is not accepted as an integer.
    if (node.kind == Node::Kind::Scalar && node.plain && parse_yaml_integer(node.text, negative, magnitude))
        return std::nullopt;
    return invalid_type(node, expected);
}

std::optional<ReadError> read_double(const Node& node, double& out)
{
    const Node* source = &node;
    // Declared outside the block because `source` may point to it until the function returns.
    Node typed;
    if (node.kind == Node::Kind::Scalar && node.plain) {
        typed = typed_by_look(node);
        source = &typed;
    }
    if (source->kind == Node::Kind::Float) {
        out = source->number;
        return std::nullopt;
    }
    if (source->kind == Node::Kind::Integer) {
        // The sign is applied after the conversion, since the magnitude is unsigned. Magnitudes
        // above 2^53 may be rounded to the nearest double.
        out = source->negative ? -static_cast<double>(source->magnitude) : static_cast<double>(source->magnitude);
        return std::nullopt;
    }
    return invalid_type(node, "f64");
}

static nlohmann::json json_of(const Node& node)
{
    switch (node.kind) {
    case Node::Kind::Null:
        return nullptr;
    case Node::Kind::Bool:
        return node.boolean;
    case Node::Kind::Integer:
        // The magnitude of the lowest i64, 2^63, does not fit an int64_t, so one is taken off
        // before the cast and again after negating: 2^63 becomes 2^63-1, then -(2^63-1), then
        // -2^63. A negative zero also comes out as 0.
        if (node.negative)
            return -static_cast<int64_t>(node.magnitude - 1) - 1;
        return node.magnitude;
    case Node::Kind::Float:
        return node.number;
    case Node::Kind::String:
        return node.text;
    case Node::Kind::Scalar:
        return node.plain ? json_of(typed_by_look(node)) : nlohmann::json(node.text);
    case Node::Kind::Sequence: {
        auto array = nlohmann::json::array();
        for (const auto& item : node.items)
            array.push_back(json_of(item));
        return array;
    }
    case Node::Kind::Mapping: {
        auto object = nlohmann::json::object();
        for (const auto& entry : node.entries) {
            // Text keys are used as written, so a plain YAML key 1 stays \"1\". Other keys become
            // their JSON text, which a collection as key needs too. When two entries end up with
            // the same key, the later value replaces the earlier one.
            const std::string* key = key_text(entry.key);
            object[key ? *key : json_of(entry.key).dump()] = json_of(entry.value);
        }
        return object;
    }
    }
    std::unreachable();
}

std::optional<ReadError> read_json(const Node& node, nlohmann::json& out)
{
    out = json_of(node);
    return std::nullopt;
}

std::optional<ReadError> read_union_tag(const Node& node, VariantTag& out)
{
    // A YAML scalar names the variant by its text whatever it looks like
    // (kind: 1 names the variant `1`); only JSON and replayed contents are typed.
    if (node.kind == Node::Kind::String || node.kind == Node::Kind::Scalar) {
        out.name = node.text;
        return std::nullopt;
    }
    // An integer is an index only in replayed contents; in JSON text or a JSON value it is refused
    // as a tag.
    if (node.kind == Node::Kind::Integer && node.origin == Node::Origin::Content) {
        out.index = node.magnitude;
        out.negative = node.negative;
        out.name = (node.negative ? "-" : "") + std::to_string(node.magnitude);
        return std::nullopt;
    }
    return invalid_type(node, "variant identifier");
}

std::optional<ReadError> read_enum_name(const Node& node, std::string& out)
{
    if (node.kind == Node::Kind::String || node.kind == Node::Kind::Scalar) {
        out = node.text;
        return std::nullopt;
    }
    return invalid_type(node, "string or map");
}

// The pointer leads into the key's node and is valid only while that node lives unchanged.
const std::string* key_text(const Node& key)
{
    if (key.kind == Node::Kind::String || key.kind == Node::Kind::Scalar)
        return &key.text;
    return nullptr;
}

std::optional<size_t> key_position(const Node& key)
{
    // Digits held as text, as in the JSON key \"0\", are a name and not a position.
    if (key.kind == Node::Kind::Integer && !key.negative)
        return static_cast<size_t>(key.magnitude);
    return std::nullopt;
}

ReadError trailing_characters(const Node& where)
{
    return syntax_error("trailing characters", where.position);
}

Node union_contents(const Node& node)
{
    // Already typed by an enclosing union, so it is not typed a second time.
    if (node.origin == Node::Origin::Content)
        return node;
    return typed_by_look(node);
}

// nlohmann::json keeps object keys sorted, so the ordered copy lists them in ascending order, not
// in the order of the source.
nlohmann::ordered_json to_ordered(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        auto object = nlohmann::ordered_json::object();
        for (const auto& [key, item] : value.items())
            object[key] = to_ordered(item);
        return object;
    }
    case nlohmann::json::value_t::array: {
        auto array = nlohmann::ordered_json::array();
        for (const auto& item : value)
            array.push_back(to_ordered(item));
        return array;
    }
    case nlohmann::json::value_t::string:
        return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return value.get<int64_t>();
    // Kept apart from the signed case so that values above the i64 maximum survive.
    case nlohmann::json::value_t::number_unsigned:
        return value.get<uint64_t>();
    case nlohmann::json::value_t::number_float:
        return value.get<double>();
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        return nullptr;
    }
    std::unreachable();
}

}
