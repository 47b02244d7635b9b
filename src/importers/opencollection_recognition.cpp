/*
 * Decides by shape and file name what a parsed document is. request_block carries most of the
 * work: it settles the request kind from "info" → "type" or from the blocks present, and both
 * is_opencollection and is_environment ask it, the first to accept a document and the second to
 * reject one. The functions keep no state and report a mismatch as false or an empty optional.
 */
#include "importers/opencollection_recognition.h"
#include "util/ascii.h"

#include <array>

namespace quoll::opencollection {

using importer::Document;

// The order matters: request_block tries the blocks in this sequence, so a document with both
// "http" and "grpc" objects and no deciding type is "http". The views point at string literals, so
// a returned kind outlives the document.
static constexpr std::array<std::string_view, 4> REQUEST_KINDS { "http", "graphql", "grpc", "websocket" };
static constexpr std::array<std::string_view, 4> META_NAMES { "folder.yml", "folder.yaml", "opencollection.yml",
    "opencollection.yaml" };

static bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix)
{
    // The size test must come first: for "a" and ".yml" the subtraction 1 - 4 would wrap around
    // and substr would throw.
    return text.size() >= suffix.size() && ascii::equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

static const std::string* info_type(const Document& document)
{
    return importer::text_member(importer::member(document, "info"), "type");
}

static bool is_object_member(const Document& document, std::string_view key)
{
    const Document* value = importer::member(document, key);
    return value && value->is_object();
}

std::optional<RequestKind> request_block(const Document& document)
{
    // A type that names a kind wins even when its block is absent, so callers cannot count on
    // finding that member. Other types fall through to the search for a block.
    const std::string* type = info_type(document);
    if (type) {
        for (auto kind : REQUEST_KINDS)
            if (*type == kind)
                return kind;
    }
    for (auto kind : REQUEST_KINDS) {
        if (!is_object_member(document, kind))
            continue;
        // A folder may carry request defaults in a block of its own; it is still a folder.
        if (type && *type == "folder")
            return std::nullopt;
        return kind;
    }
    return std::nullopt;
}

bool is_opencollection(const Document& document, std::string_view file_name)
{
    // This comes before the file name test, so a "folder.yml" holding a list or plain text is
    // still rejected.
    if (!document.is_object())
        return false;
    if (is_meta_name(file_name))
        return true;
    if (importer::text_member(&document, "opencollection"))
        return true;
    if (request_block(document))
        return true;
    const std::string* type = info_type(document);
    if (type && *type == "folder")
        return true;
    return importer::list_member(&document, "items")
        && (is_object_member(document, "info") || is_object_member(document, "config"));
}

// The members by which a Postman collection of the old (version 1) format
// shows itself: it too has a text "name" and may have a "variables" list.
static bool looks_like_old_postman_collection(const Document& document)
{
    return importer::member(document, "requests") || importer::member(document, "order");
}

bool is_environment(const Document& document)
{
    return importer::text_member(&document, "name") && importer::list_member(&document, "variables")
        && !importer::member(document, "info") && !importer::member(document, "items") && !request_block(document)
        && !looks_like_old_postman_collection(document);
}

bool is_yaml(std::string_view file_name)
{
    return ends_with_ignoring_ascii_case(file_name, ".yml") || ends_with_ignoring_ascii_case(file_name, ".yaml");
}

bool is_meta_name(std::string_view file_name)
{
    for (auto name : META_NAMES)
        if (ascii::equals_ignoring_case(file_name, name))
            return true;
    return false;
}

}
