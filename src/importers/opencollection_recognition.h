#pragma once

// Which documents and file names belong to an OpenCollection: a collection,
// folder or request, an environment, the kind of request a document holds,
// and the names of its YAML and meta files. All comparisons of document
// members are exact and case-sensitive; file names ignore ASCII case.

#include "importers/document.h"

#include <optional>
#include <string_view>

namespace quoll::opencollection {

// "http", "graphql", "grpc" or "websocket".
using RequestKind = std::string_view;

// True for an object that is an OpenCollection collection, folder or
// request: picked by a meta file name, or holding a text "opencollection",
// a request block, an "info" → "type" of "folder", or an "items" list beside
// an "info" or "config" object.
[[nodiscard]] bool is_opencollection(const importer::Document& document, std::string_view file_name);

// True for an object with a text "name" and a "variables" list, and with no
// "info", no "items", no request block and no "requests" or "order" (the
// members of an old-format Postman collection).
[[nodiscard]] bool is_environment(const importer::Document& document);

// The request kind: "info" → "type" when it names one, else the first of the
// members "http", "graphql", "grpc", "websocket" that is an object, unless
// "info" → "type" says "folder".
[[nodiscard]] std::optional<RequestKind> request_block(const importer::Document& document);

// Ends in ".yml" or ".yaml", ASCII case ignored.
[[nodiscard]] bool is_yaml(std::string_view file_name);

// "folder.yml", "folder.yaml", "opencollection.yml" or "opencollection.yaml", ASCII case ignored.
[[nodiscard]] bool is_meta_name(std::string_view file_name);

}
