/*
 * Builds the JSON that tools answer with, and the error objects they fail with. Tree nodes are
 * walked recursively, variables are reduced to what may be shown, and bodies are viewed by the
 * kind they hold; json_result then prints a finished value into a text result. Node paths pass
 * through rel, while file paths inside a body are shown as they are stored. The functions share no
 * state.
 */
#include "mcp_server/json_views.h"

#include "codec/codec.h"
#include "mcp_protocol/server_session.h"
#include "util/utf8.h"

namespace quoll::mcp_server {

using nlohmann::json;

// Carries no data member, so call_tool logs such a failure as an error and not as a refused write.
mcp_protocol::ErrorObject invalid_params(std::string message)
{
    return { mcp_protocol::INVALID_PARAMS, std::move(message), std::nullopt };
}

mcp_protocol::ErrorObject internal_error(std::string message)
{
    return { mcp_protocol::INTERNAL_ERROR, std::move(message), std::nullopt };
}

ToolOutcome json_result(const json& value)
{
    // In strict mode dump throws on invalid UTF-8 instead of replacing it; the catch turns that
    // into an ordinary error result.
    try {
        // nlohmann::json keeps object keys in a std::map: ascending byte order.
        return mcp_protocol::text_result(value.dump(2, ' ', false, json::error_handler_t::strict));
    } catch (const json::exception& error) {
        return std::unexpected(internal_error("serialize: " + std::string(error.what())));
    }
}

// Compares whole components, not characters: with root /ws, /ws/a/b.json gives a/b.json, while
// /ws2/a does not match and comes back whole. Nothing is looked up on disk, so links and ".." are
// not resolved.
std::string rel(const std::filesystem::path& root, const std::filesystem::path& path)
{
    auto root_part = root.begin();
    auto path_part = path.begin();
    for (; root_part != root.end(); ++root_part, ++path_part) {
        // A trailing separator of the root is an empty last component.
        if (root_part->empty() && std::next(root_part) == root.end())
            break;
        // Either the path ended before the root did or it branches off, so it does not lie under
        // the root.
        if (path_part == path.end() || *root_part != *path_part)
            return utf8::to_valid(path.native());
    }
    std::string text;
    for (; path_part != path.end(); ++path_part) {
        // A trailing separator of the path gives an empty last component; skipping it makes /ws/a/
        // come out as a.
        if (path_part->empty())
            continue;
        if (!text.empty())
            text += '/';
        text += utf8::to_valid(path_part->native());
    }
    return text;
}

json node_json(const store::Node& node, const std::filesystem::path& root)
{
    if (const auto* request = std::get_if<store::RequestNode>(&node))
        return json { { "method", request->method }, { "name", request->name }, { "path", rel(root, request->path) },
            { "protocol", request->protocol }, { "type", "request" } };
    const auto& folder = std::get<store::FolderNode>(node);
    // Starting from an explicit array makes an empty folder show [] rather than null.
    json children = json::array();
    for (const auto& child : folder.nodes)
        children.push_back(node_json(child, root));
    return json { { "children", std::move(children) }, { "name", folder.name }, { "path", rel(root, folder.path) },
        { "type", "folder" } };
}

json var_json(const store::Variable& variable)
{
    // The value is left out rather than masked, so not even its length shows.
    if (variable.secret)
        return json { { "key", variable.key }, { "secret", true } };
    return json { { "key", variable.key }, { "secret", false }, { "value", variable.value } };
}

json vars_json(const store::Variables& variables)
{
    json views = json::array();
    for (const auto& variable : variables)
        views.push_back(var_json(variable));
    return views;
}

static json multipart_field_json(const model::MultipartField& field)
{
    if (const auto* text = std::get_if<model::MultipartText>(&field))
        return json { { "key", text->key }, { "type", "text" }, { "value", text->value } };
    const auto& file = std::get<model::MultipartFile>(field);
    return json { { "contentType", file.content_type }, { "key", file.key }, { "path", file.path }, { "type", "file" } };
}

json body_json(const model::RequestBody& body)
{
    // There is no catch-all overload, so a new kind of body does not compile until it is given a
    // view here.
    struct Visitor {
        json operator()(const model::NoBody&) const { return json { { "type", "none" } }; }
        json operator()(const model::RawBody& raw) const
        {
            return json { { "contentType", raw.content_type }, { "text", raw.content }, { "type", "raw" } };
        }
        json operator()(const model::FormUrlencodedBody& form) const
        {
            return json { { "fields", codec::to_json_value(form.fields) }, { "type", "formUrlencoded" } };
        }
        json operator()(const model::MultipartBody& multipart) const
        {
            json fields = json::array();
            for (const auto& field : multipart.fields)
                fields.push_back(multipart_field_json(field));
            return json { { "fields", std::move(fields) }, { "type", "multipart" } };
        }
        json operator()(const model::FileBody& file) const
        {
            return json { { "contentType", file.content_type }, { "path", file.path }, { "type", "file" } };
        }
        json operator()(const model::GraphQlBody& graphql) const
        {
            return json { { "query", graphql.query }, { "type", "graphql" }, { "variables", graphql.variables } };
        }
    };
    return std::visit(Visitor {}, body);
}

json optional_text(const std::optional<std::string>& text)
{
    // Both arms are spelled as json because a string and a null pointer have no common type.
    return text ? json(*text) : json(nullptr);
}

}
