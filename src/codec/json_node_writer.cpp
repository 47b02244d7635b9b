/*
 * Turns a Node tree into indented JSON text by recursive descent. write_node picks the form by
 * kind and hands collections to write_array and write_object, which call it back for their
 * children one level deeper. Everything is appended to a single string passed by reference, so the
 * order of the calls is the order of the text.
 */
#include "codec/json_node_writer.h"

#include <nlohmann/json.hpp>

#include <map>
#include <utility>

namespace quoll::codec {

static void write_node(const Node& node, std::string& out, size_t depth);

static void write_indent(std::string& out, size_t depth)
{
    out += '\n';
    out.append(depth * 2, ' ');
}

static void write_string(const std::string& text, std::string& out)
{
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw; the false leaves non-ASCII characters unescaped.
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

static void write_object(const Node& node, std::string& out, size_t depth)
{
    // The map sorts the keys and lets a later duplicate overwrite an earlier one. It holds
    // pointers into node.entries, so the node must stay unchanged until the loop ends.
    std::map<std::string, const Node*> members;
    for (const auto& entry : node.entries)
        members[entry.key.text] = &entry.value;
    if (members.empty()) {
        out += "{}";
        return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        write_indent(out, depth + 1);
        write_string(key, out);
        out += ": ";
        write_node(*value, out, depth + 1);
    }
    write_indent(out, depth);
    out += '}';
}

static void write_array(const Node& node, std::string& out, size_t depth)
{
    if (node.items.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    for (size_t i = 0; i < node.items.size(); ++i) {
        if (i > 0)
            out += ',';
        write_indent(out, depth + 1);
        write_node(node.items[i], out, depth + 1);
    }
    write_indent(out, depth);
    out += ']';
}

static void write_node(const Node& node, std::string& out, size_t depth)
{
    switch (node.kind) {
    case Node::Kind::Null:
        out += "null";
        return;
    case Node::Kind::Bool:
        out += node.boolean ? "true" : "false";
        return;
    case Node::Kind::Integer:
        // With the sign held apart from the magnitude, both -9223372036854775808 and
        // 18446744073709551615 can be written.
        if (node.negative)
            out += '-';
        out += std::to_string(node.magnitude);
        return;
    case Node::Kind::Float:
        out += node.text; // as written: 1.50 stays 1.50, 2.5E3 stays 2.5E3
        return;
    case Node::Kind::String:
    case Node::Kind::Scalar:
        write_string(node.text, out);
        return;
    case Node::Kind::Sequence:
        write_array(node, out, depth);
        return;
    case Node::Kind::Mapping:
        write_object(node, out, depth);
        return;
    }
    std::unreachable();
}

std::string write_json_sorted_indented(const Node& node)
{
    std::string out;
    write_node(node, out, 0);
    return out;
}

}
