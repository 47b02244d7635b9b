/*
 * Builds the MCP server's instruction text and tool descriptions from constant tables. Field
 * tables describe a tool's arguments, ToolSpec rows point at them, and add_tools turns each row
 * into a ToolDescription whose JSON Schema comes from input_schema and field_schema. The sorted
 * list is made from the registered one, so the read_only flag picks the tools in one place; the
 * instructions follow the same flag. The schemas are kept by hand beside the records in
 * tool_args.h, and nothing here checks that the two agree.
 */
#include "mcp_server/tool_table.h"

#include <algorithm>
#include <span>

namespace quoll::mcp_server {

using nlohmann::ordered_json;

std::string instructions(bool read_only)
{
    std::string text(INSTRUCTIONS);
    // AUTHORING_SENTENCE begins with a space, so it can follow the closing full stop directly.
    if (!read_only)
        text += AUTHORING_SENTENCE;
    return text;
}

namespace {

// The values mirror the member types of the argument records: std::string, and optional string,
// uint64_t and string map. The OrNull kinds admit null in the schema because the codec reads null
// as an absent optional.
enum class FieldType {
    Text,
    TextOrNull,
    UnsignedOrNull,
    TextMapOrNull,
};

// Decides two things at once: the `default` keyword that field_schema writes, and whether
// input_schema lists the field as required.
enum class Default {
    None, // a required field
    Null,
    EmptyText,
};

struct FieldSchema {
    std::string_view key;
    FieldType type;
    Default default_value;
    std::string_view description;
};

// Holds views and a span, not copies, so whatever a row points at must outlive it; the rows below
// refer to string literals and static arrays.
struct ToolSpec {
    std::string_view name;
    std::string_view description;
    std::span<const FieldSchema> fields;
};

}

static constexpr std::string_view REQUEST_PATH_DESCRIPTION
    = "Workspace-relative path to the request file, e.g. `Auth/login.request.yaml`.";

static constexpr FieldSchema PATH_ARGS[] = {
    { "path", FieldType::Text, Default::None, REQUEST_PATH_DESCRIPTION },
};
// The body limits quoted here repeat DEFAULT_BODY_LIMIT and MAX_BODY_LIMIT from run_result.h as
// plain text, so a change there needs one here.
static constexpr FieldSchema RUN_REQUEST_ARGS[] = {
    { "path", FieldType::Text, Default::None, REQUEST_PATH_DESCRIPTION },
    { "environment", FieldType::TextOrNull, Default::Null,
        "Environment to resolve variables against. Defaults to the active environment." },
    { "variables", FieldType::TextMapOrNull, Default::Null,
        "Ephemeral variable overrides for this run only (not persisted); highest precedence." },
    { "max_body_bytes", FieldType::UnsignedOrNull, Default::Null,
        "Maximum response-body bytes to return (default 65536, hard ceiling 1 MiB)." },
};
static constexpr FieldSchema HISTORY_ARGS[] = {
    { "path", FieldType::TextOrNull, Default::Null,
        "Optional workspace-relative request path \u2014 filters history to that request's runs." },
    { "limit", FieldType::UnsignedOrNull, Default::Null, "Maximum number of entries to return (default 20)." },
};
// `folder` is Text with an empty default, not TextOrNull, because its record member is a plain
// std::string: the schema lets a caller leave it out but does not offer null.
static constexpr FieldSchema CREATE_REQUEST_ARGS[] = {
    { "folder", FieldType::Text, Default::EmptyText,
        "Workspace-relative folder to create the request in (`\"\"` for the workspace root)." },
    { "name", FieldType::Text, Default::None, "Display name for the request (the file is named from its slug)." },
    { "method", FieldType::TextOrNull, Default::Null, "HTTP method (default `GET`)." },
    { "url", FieldType::TextOrNull, Default::Null, "Request URL (may contain `{{variables}}`)." },
};
static constexpr FieldSchema CREATE_FOLDER_ARGS[] = {
    { "parent", FieldType::Text, Default::EmptyText,
        "Workspace-relative parent folder (`\"\"` for the workspace root)." },
    { "name", FieldType::Text, Default::None, "Name of the new folder." },
};
static constexpr FieldSchema CREATE_ENVIRONMENT_ARGS[] = {
    { "name", FieldType::Text, Default::None, "Name of the new environment." },
};
static constexpr FieldSchema SET_ENV_VALUE_ARGS[] = {
    { "environment", FieldType::Text, Default::None, "Environment name to modify." },
    { "key", FieldType::Text, Default::None, "Variable key to set." },
    { "value", FieldType::Text, Default::None, "Plain value to set (secret variables can't be set over MCP)." },
};

// An empty field list marks a tool without arguments; it still gets an object schema, with empty
// properties.
static constexpr ToolSpec READ_TOOLS[] = {
    { "list_workspace",
        "List the current workspace's request tree (folders + requests) and its environments. Request paths are "
        "workspace-relative handles for the other tools.",
        {} },
    { "get_request",
        "Get one saved request's definition (URL, headers, body, auth, variables) with `{{var}}` templates shown as "
        "authored. Secrets and credentials are redacted; scripts are reported as booleans, never their source.",
        PATH_ARGS },
    { "list_environments",
        "List the workspace's environments and global variables. Secret variable values are omitted (only their "
        "names + `secret: true`).",
        {} },
    { "run_request",
        "Resolve a saved request (variables + folder inheritance) and send it, returning the response. You never see "
        "secret values. A request the user has approved in Quoll sends its vault-stored secrets on your behalf "
        "(`secretsSent` lists them by name); any other request is sent without them, `secretsWithheld` says why, and "
        "`needsApproval` is true when the user can approve it in Quoll (Connect MCP \u2192 Secrets). `variables` may "
        "not override a secret variable or change the request's host. Credentials the request carried are masked "
        "out of the response. Pre/post scripts are not run. HTTP requests only.",
        RUN_REQUEST_ARGS },
    { "get_history",
        "Recent run history for the workspace (summary only \u2014 no bodies). Optionally filter to one request's "
        "runs by `path`.",
        HISTORY_ARGS },
};

static constexpr ToolSpec AUTHORING_TOOLS[] = {
    { "create_request",
        "Create a new request in the workspace. Requires --allow-write. Returns the new request's workspace-relative "
        "path.",
        CREATE_REQUEST_ARGS },
    { "create_folder",
        "Create a new folder in the workspace. Requires --allow-write. Returns the new folder's workspace-relative "
        "path.",
        CREATE_FOLDER_ARGS },
    { "create_environment", "Create a new (empty) environment. Requires --allow-write.", CREATE_ENVIRONMENT_ARGS },
    { "set_environment_value",
        "Set a plain (non-secret) variable value in an environment. Requires --allow-write. Secret variables cannot "
        "be set over MCP.",
        SET_ENV_VALUE_ARGS },
};

// For `limit` in HISTORY_ARGS this gives the description, type ["integer","null"], minimum 0 and
// default null, in that order, since ordered_json keeps insertion order.
static ordered_json field_schema(const FieldSchema& field)
{
    ordered_json schema;
    schema["description"] = field.description;
    switch (field.type) {
    case FieldType::Text:
        schema["type"] = "string";
        break;
    case FieldType::TextOrNull:
        schema["type"] = ordered_json::array({ "string", "null" });
        break;
    case FieldType::UnsignedOrNull:
        schema["type"] = ordered_json::array({ "integer", "null" });
        // JSON Schema has no unsigned type, so this bound rules out negative numbers, which the
        // uint64_t members can't hold.
        schema["minimum"] = 0;
        break;
    case FieldType::TextMapOrNull:
        schema["type"] = ordered_json::array({ "object", "null" });
        schema["additionalProperties"] = ordered_json { { "type", "string" } };
        break;
    }
    switch (field.default_value) {
    case Default::None:
        break;
    case Default::Null:
        schema["default"] = nullptr;
        break;
    case Default::EmptyText:
        schema["default"] = "";
        break;
    }
    return schema;
}

// CREATE_FOLDER_ARGS yields the properties `parent` and `name`, with `required` holding just
// "name", since `parent` has a default.
static ordered_json input_schema(std::span<const FieldSchema> fields)
{
    // Starts as an explicit object because a default-constructed value is null, and a tool without
    // fields would then publish null properties.
    ordered_json properties = ordered_json::object();
    ordered_json required = ordered_json::array();
    for (const auto& field : fields) {
        properties[std::string(field.key)] = field_schema(field);
        if (field.default_value == Default::None)
            required.push_back(field.key);
    }
    ordered_json schema { { "type", "object" }, { "properties", std::move(properties) } };
    if (!required.empty())
        schema["required"] = std::move(required);
    return schema;
}

static void add_tools(std::vector<mcp_protocol::ToolDescription>& tools, std::span<const ToolSpec> specs)
{
    for (const auto& spec : specs)
        tools.push_back({ std::string(spec.name), std::string(spec.description), input_schema(spec.fields) });
}

std::vector<mcp_protocol::ToolDescription> registered_tools(bool read_only)
{
    std::vector<mcp_protocol::ToolDescription> tools;
    add_tools(tools, READ_TOOLS);
    if (!read_only)
        add_tools(tools, AUTHORING_TOOLS);
    return tools;
}

std::vector<mcp_protocol::ToolDescription> listed_tools(bool read_only)
{
    auto tools = registered_tools(read_only);
    // The projection compares names alone. A read-only server lists get_history, get_request,
    // list_environments, list_workspace, run_request, although list_workspace is registered first.
    std::ranges::sort(tools, {}, &mcp_protocol::ToolDescription::name);
    return tools;
}

}
