#pragma once

// One entry of the workspace tree as the window, the command line and the MCP
// server show it: a saved request, or a folder with its own settings and its
// children in display order.

#include "codec/record.h"
#include "model/auth.h"
#include "model/key_value.h"
#include "store/files/folder_settings.h"
#include "store/files/variable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quoll::store {

struct RequestNode;
struct FolderNode;

// Tagged by "type". A folder holds a list of these, so the alternatives are
// declared before they are complete; std::vector allows that.
using Node = std::variant<RequestNode, FolderNode>;

struct RequestNode {
    std::string id;
    std::string name;
    std::string protocol;
    std::string method;
    std::string path;         // the request file's path as text
    bool has_examples = false; // a "<stem>.examples.yaml" lies beside the file

    bool operator==(const RequestNode&) const = default;
};

// The folder's own settings, field by field, then its children.
struct FolderNode {
    std::string name;
    std::string path; // the folder's path as text
    Variables variables;
    model::Auth auth = model::InheritAuth {};
    model::KeyValues headers;
    std::string pre_script;
    std::string post_script;
    std::optional<uint64_t> timeout_ms;
    std::optional<bool> follow_redirects;
    std::optional<uint32_t> max_redirects;
    std::vector<Node> nodes;

    bool operator==(const FolderNode&) const = default;
};

// A folder node carrying every field of `settings`.
[[nodiscard]] FolderNode make_folder_node(std::string name, std::string path, FolderSettings settings, std::vector<Node> nodes);

// Appends the path of every request beneath `nodes`, depth first, each folder's
// requests at the folder's own position.
void collect_request_paths(const std::vector<Node>& nodes, std::vector<std::string>& out);

// How many requests lie beneath `nodes`.
[[nodiscard]] size_t count_requests(const std::vector<Node>& nodes);

}

template <>
struct quoll::codec::Record<quoll::store::RequestNode> {
    using T = quoll::store::RequestNode;
    static constexpr std::string_view name = "Node::Request";
    static constexpr std::string_view tag = "request";
    static constexpr auto fields = std::tuple {
        field("id", &T::id).required(),
        field("name", &T::name).required(),
        field("protocol", &T::protocol).required(),
        field("method", &T::method).required(),
        field("path", &T::path).required(),
        field("hasExamples", &T::has_examples).required(),
    };
};

template <>
struct quoll::codec::Record<quoll::store::FolderNode> {
    using T = quoll::store::FolderNode;
    static constexpr std::string_view name = "Node::Folder";
    static constexpr std::string_view tag = "folder";
    // Absent settings are written as null: every key is always present.
    static constexpr auto fields = std::tuple {
        field("name", &T::name).required(),
        field("path", &T::path).required(),
        field("variables", &T::variables),
        field("auth", &T::auth),
        field("headers", &T::headers),
        field("preScript", &T::pre_script),
        field("postScript", &T::post_script),
        field("timeoutMs", &T::timeout_ms),
        field("followRedirects", &T::follow_redirects),
        field("maxRedirects", &T::max_redirects),
        field("nodes", &T::nodes),
    };
};

template <>
struct quoll::codec::Union<quoll::store::Node> {
    static constexpr std::string_view name = "Node";
    static constexpr std::string_view tag_key = "type";
};
QUOLL_CODEC_DECLARE(quoll::store::Node);
