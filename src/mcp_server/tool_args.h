/*
 * Pairs plain argument structs with codec Record specializations that tie the keys of a call to
 * struct members. A call is read through the `fields` tuple, so a member left out of that tuple is
 * not filled from the call. Fields marked required() must be sent, while the others may be left
 * out. The published schemas are written separately in tool_table.cpp, so a changed key, type or
 * requirement has to be made in both places.
 */
#pragma once

// The argument records of the MCP server's tools. Each is read from the
// call's argument object by the record codec (unknown keys ignored, null for
// an optional field meaning absent, "missing field `{}`" and "duplicate field
// `{}`" as everywhere), and its published input schema lists the same fields.

#include "codec/record.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quoll::mcp_server {

struct PathArgs {
    std::string path;
};

// Neither field is required, so an empty argument object is a valid call: history with no path
// filter and the default limit.
struct HistoryArgs {
    std::optional<std::string> path;
    std::optional<uint64_t> limit;
};

struct RunRequestArgs {
    std::string path;
    std::optional<std::string> environment;
    std::optional<std::map<std::string, std::string>> variables;
    // When empty, render_run falls back to DEFAULT_BODY_LIMIT, and it lowers larger values to
    // MAX_BODY_LIMIT: asking for 2,000,000 returns at most 1,048,576 bytes.
    std::optional<uint64_t> max_body_bytes;
};

struct CreateRequestArgs {
    // Neither std::optional nor marked required() below: the published schema gives it the default
    // "", which stands for the workspace root.
    std::string folder;
    std::string name;
    std::optional<std::string> method;
    std::optional<std::string> url;
};

struct CreateFolderArgs {
    std::string parent;
    std::string name;
};

struct CreateEnvironmentArgs {
    std::string name;
};

struct SetEnvValueArgs {
    std::string environment;
    std::string key;
    std::string value;
};

}

// This stands outside quoll::mcp_server because a specialization of a quoll::codec template must
// be declared in a namespace that encloses quoll::codec.
template <>
struct quoll::codec::Record<quoll::mcp_server::PathArgs> {
    using T = quoll::mcp_server::PathArgs;
    static constexpr std::string_view name = "PathArgs";
    static constexpr auto fields = std::tuple { field("path", &T::path).required() };
};
QUOLL_CODEC_DECLARE(quoll::mcp_server::PathArgs);

template <>
struct quoll::codec::Record<quoll::mcp_server::HistoryArgs> {
    using T = quoll::mcp_server::HistoryArgs;
    static constexpr std::string_view name = "HistoryArgs";
    static constexpr auto fields = std::tuple { field("path", &T::path), field("limit", &T::limit) };
};
QUOLL_CODEC_DECLARE(quoll::mcp_server::HistoryArgs);

template <>
struct quoll::codec::Record<quoll::mcp_server::RunRequestArgs> {
    using T = quoll::mcp_server::RunRequestArgs;
    static constexpr std::string_view name = "RunRequestArgs";
    static constexpr auto fields = std::tuple {
        field("path", &T::path).required(),
        field("environment", &T::environment),
        field("variables", &T::variables),
        field("max_body_bytes", &T::max_body_bytes),
    };
};
QUOLL_CODEC_DECLARE(quoll::mcp_server::RunRequestArgs);

template <>
struct quoll::codec::Record<quoll::mcp_server::CreateRequestArgs> {
    using T = quoll::mcp_server::CreateRequestArgs;
    static constexpr std::string_view name = "CreateRequestArgs";
    static constexpr auto fields = std::tuple {
        field("folder", &T::folder),
        field("name", &T::name).required(),
        field("method", &T::method),
        field("url", &T::url),
    };
};
QUOLL_CODEC_DECLARE(quoll::mcp_server::CreateRequestArgs);

template <>
struct quoll::codec::Record<quoll::mcp_server::CreateFolderArgs> {
    using T = quoll::mcp_server::CreateFolderArgs;
    static constexpr std::string_view name = "CreateFolderArgs";
    static constexpr auto fields = std::tuple { field("parent", &T::parent), field("name", &T::name).required() };
};
QUOLL_CODEC_DECLARE(quoll::mcp_server::CreateFolderArgs);

template <>
struct quoll::codec::Record<quoll::mcp_server::CreateEnvironmentArgs> {
    using T = quoll::mcp_server::CreateEnvironmentArgs;
    static constexpr std::string_view name = "CreateEnvironmentArgs";
    static constexpr auto fields = std::tuple { field("name", &T::name).required() };
};
QUOLL_CODEC_DECLARE(quoll::mcp_server::CreateEnvironmentArgs);

template <>
struct quoll::codec::Record<quoll::mcp_server::SetEnvValueArgs> {
    using T = quoll::mcp_server::SetEnvValueArgs;
    static constexpr std::string_view name = "SetEnvValueArgs";
    // All three are required, so leaving out `value` is an error and is not read as setting an
    // empty string.
    static constexpr auto fields = std::tuple {
        field("environment", &T::environment).required(),
        field("key", &T::key).required(),
        field("value", &T::value).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::mcp_server::SetEnvValueArgs);
