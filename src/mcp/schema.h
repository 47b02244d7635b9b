/*
 * Plain value types for a server's offer, each paired with a `Record` specialization that lists
 * its members under their JSON names. The structs hold the data that discovery fills in; the field
 * lists drive the codec. A member added to a struct isn't part of the JSON until its field list
 * names it too.
 */
#pragma once

// What a connected MCP server offers, as the connect command answers it:
// the server's name and version and its tools, resources and prompts, each
// in the server's order. Missing optional texts are written as null.

#include "codec/record.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quoll::mcp {

struct McpTool {
    std::string name;
    std::optional<std::string> description;
    // Starts as an empty object, not null, so a tool built without a schema still holds an object.
    nlohmann::json input_schema = nlohmann::json::object();

    bool operator==(const McpTool&) const = default;
};

struct McpResource {
    std::string uri;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> mime_type;

    bool operator==(const McpResource&) const = default;
};

struct McpPrompt {
    std::string name;
    std::optional<std::string> description;
    nlohmann::json arguments; // an array of argument objects, or null

    bool operator==(const McpPrompt&) const = default;
};

struct McpSchema {
    // Given by the caller of discovery, not by the server.
    std::string session_id;
    // Name and version are empty when the server's answer holds no such text.
    std::string server_name;
    std::string server_version;
    // An empty list doesn't tell why: the server may not have announced the kind or may have none,
    // and for resources and prompts the listing may also have failed.
    std::vector<McpTool> tools;
    std::vector<McpResource> resources;
    std::vector<McpPrompt> prompts;

    // Compares the lists element by element, so the same tools in another order are unequal.
    bool operator==(const McpSchema&) const = default;
};

}

template <>
struct quoll::codec::Record<quoll::mcp::McpTool> {
    using T = quoll::mcp::McpTool;
    static constexpr std::string_view name = "McpTool";
    static constexpr auto fields = std::tuple {
        field("name", &T::name),
        field("description", &T::description),
        field("inputSchema", &T::input_schema),
    };
};
QUOLL_CODEC_DECLARE(quoll::mcp::McpTool);

template <>
struct quoll::codec::Record<quoll::mcp::McpResource> {
    using T = quoll::mcp::McpResource;
    static constexpr std::string_view name = "McpResource";
    static constexpr auto fields = std::tuple {
        field("uri", &T::uri),
        field("name", &T::name),
        field("description", &T::description),
        field("mimeType", &T::mime_type),
    };
};
QUOLL_CODEC_DECLARE(quoll::mcp::McpResource);

template <>
struct quoll::codec::Record<quoll::mcp::McpPrompt> {
    using T = quoll::mcp::McpPrompt;
    static constexpr std::string_view name = "McpPrompt";
    static constexpr auto fields = std::tuple {
        field("name", &T::name),
        field("description", &T::description),
        field("arguments", &T::arguments),
    };
};
QUOLL_CODEC_DECLARE(quoll::mcp::McpPrompt);

// Stands after the records of its element types, since a specialization must be declared before
// anything would instantiate it.
template <>
struct quoll::codec::Record<quoll::mcp::McpSchema> {
    using T = quoll::mcp::McpSchema;
    static constexpr std::string_view name = "McpSchema";
    static constexpr auto fields = std::tuple {
        field("sessionId", &T::session_id),
        field("serverName", &T::server_name),
        field("serverVersion", &T::server_version),
        field("tools", &T::tools),
        field("resources", &T::resources),
        field("prompts", &T::prompts),
    };
};
QUOLL_CODEC_DECLARE(quoll::mcp::McpSchema);
