/*
 * Asks a connected server what it offers and gathers the answers into one schema. The flow starts
 * in `discover`, which reads the client's stored initialize result, so the handshake has to come
 * first; without that result no list is asked for. For each announced capability `list_all` drains
 * the pages into one array, and the converters below turn its raw items into typed records. The
 * requests run one after another, each waiting for its answer. A failure in the tools ends
 * discovery with an error, while one in the resources or prompts only empties that list.
 */
#include "mcp/discovery.h"

#include <set>

namespace quoll::mcp {

using nlohmann::json;

// A value of the wrong type counts as absent: a description of 5 gives nothing, not an error.
// Callers decide whether the missing text matters.
static std::optional<std::string> optional_text(const json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Every item of every page of `method`, in order. Paging ends at a page
// without a cursor, and also at a cursor seen before: a server that hands
// out the same cursor again would otherwise be asked forever.
static std::expected<json, std::string> list_all(Client& client, const std::string& method, const char* key)
{
    json items = json::array();
    std::set<std::string> seen;
    std::optional<std::string> cursor;
    for (;;) {
        json params = json::object();
        if (cursor)
            params["cursor"] = *cursor;
        // The limit holds for each page and not for the whole listing, so three slow pages may
        // take three times as long.
        auto page = client.call(method, std::move(params),
            std::chrono::duration_cast<std::chrono::milliseconds>(DISCOVERY_REQUEST_LIMIT));
        if (!page)
            return std::unexpected(page.error());
        // The key is checked before it is indexed, because `[]` on a mutable object would insert a
        // null for a missing key.
        if (!page->is_object() || !page->contains(key) || !(*page)[key].is_array())
            return std::unexpected(std::string("Unexpected response type"));
        for (auto& item : (*page)[key]) {
            if (!item.is_object())
                return std::unexpected(std::string("Unexpected response type"));
            // Items are moved out of the page, which stays valid for the cursor lookup below.
            items.push_back(std::move(item));
        }
        auto next = optional_text(*page, "nextCursor");
        // The page that repeats a cursor still counts: with the cursors "a", "b", "a" the items of
        // all three pages are returned and no fourth request is sent.
        if (!next || !seen.insert(*next).second)
            return items;
        cursor = std::move(next);
    }
}

// Name and an object schema are required; a missing description is accepted. One unfit tool fails
// the entire discovery.
static std::expected<McpTool, std::string> tool_of(const json& item)
{
    auto name = optional_text(item, "name");
    auto schema = item.find("inputSchema");
    if (!name || schema == item.end() || !schema->is_object())
        return std::unexpected(std::string("Unexpected response type"));
    return McpTool { .name = *name, .description = optional_text(item, "description"), .input_schema = *schema };
}

static std::optional<McpResource> resource_of(const json& item)
{
    auto uri = optional_text(item, "uri");
    auto name = optional_text(item, "name");
    if (!uri || !name)
        return std::nullopt;
    return McpResource { .uri = *uri, .name = *name, .description = optional_text(item, "description"),
        .mime_type = optional_text(item, "mimeType") };
}

// Null when the arguments are missing or any one of them lacks a text name; an empty array stays
// an empty array. Only the four known keys are kept, and an optional one of the wrong type is left
// out.
static json prompt_arguments(const json& item)
{
    auto found = item.find("arguments");
    if (found == item.end() || !found->is_array())
        return nullptr;
    json arguments = json::array();
    for (const auto& argument : *found) {
        if (!argument.is_object() || !argument.contains("name") || !argument["name"].is_string())
            return nullptr;
        json kept { { "name", argument["name"] } };
        for (const char* key : { "title", "description" }) {
            if (auto text = optional_text(argument, key))
                kept[key] = *text;
        }
        if (argument.contains("required") && argument["required"].is_boolean())
            kept["required"] = argument["required"];
        arguments.push_back(std::move(kept));
    }
    return arguments;
}

std::expected<McpSchema, McpError> discover(Client& client, const std::string& session_id)
{
    McpSchema schema;
    schema.session_id = session_id;
    const json& server = client.server();
    json capabilities = json::object();
    if (server.is_object()) {
        auto info = server.find("serverInfo");
        if (info != server.end() && info->is_object()) {
            schema.server_name = optional_text(*info, "name").value_or("");
            schema.server_version = optional_text(*info, "version").value_or("");
        }
        auto found = server.find("capabilities");
        if (found != server.end() && found->is_object())
            capabilities = *found;
    }

    // The key's presence is what counts, whatever its value, so an empty object announces tools
    // too.
    if (capabilities.contains("tools")) {
        auto tools = list_all(client, "tools/list", "tools");
        if (!tools)
            return std::unexpected(McpError { McpError::Code::Discovery, tools.error() });
        for (const auto& item : *tools) {
            auto tool = tool_of(item);
            if (!tool)
                return std::unexpected(McpError { McpError::Code::Discovery, tool.error() });
            schema.tools.push_back(std::move(*tool));
        }
    }
    if (capabilities.contains("resources")) {
        if (auto resources = list_all(client, "resources/list", "resources")) {
            for (const auto& item : *resources) {
                auto resource = resource_of(item);
                if (!resource) {
                    // An unfit entry discards those already converted: if the third of five is
                    // bad, the list ends empty, not with two entries, and discovery goes on.
                    schema.resources.clear();
                    break;
                }
                schema.resources.push_back(std::move(*resource));
            }
        }
    }
    if (capabilities.contains("prompts")) {
        if (auto prompts = list_all(client, "prompts/list", "prompts")) {
            for (const auto& item : *prompts) {
                auto name = optional_text(item, "name");
                // Only the name is essential here; malformed arguments merely become null in that
                // prompt.
                if (!name) {
                    schema.prompts.clear();
                    break;
                }
                schema.prompts.push_back(McpPrompt {
                    .name = *name, .description = optional_text(item, "description"), .arguments = prompt_arguments(item) });
            }
        }
    }
    return schema;
}

}
