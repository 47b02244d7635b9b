/*
 * Sorts a parsed document into an import kind by running shape tests in a fixed order and
 * answering with the first that holds. When none holds, the failure carries the text that lists
 * the accepted shapes.
 */
#include "importers/detect.h"

#include "importers/opencollection_recognition.h"

namespace quoll::importer {

static constexpr std::string_view EXPECTED_KINDS = "expected an OpenAPI/Swagger spec, a Postman collection ('item' "
                                                   "array), a Postman environment ('values' array), or an "
                                                   "OpenCollection collection/request/environment";

static bool looks_like_openapi(const Document& document)
{
    // A version given as a number is not a version text: "openapi: 3" alone does not count.
    return (text_member(&document, "openapi") || text_member(&document, "swagger")) && member(document, "paths");
}

std::expected<ImportKind, ImportError> detect_kind(const Document& document, std::string_view file_name)
{
    // The order settles documents that fit several tests: one with a text "openapi", a "paths"
    // member and an "item" list is OpenApi, not Collection.
    if (looks_like_openapi(document))
        return ImportKind::OpenApi;
    if (opencollection::is_opencollection(document, file_name))
        return ImportKind::OpenCollection;
    // Only the member's type counts, so an empty list is enough here and for "values".
    if (list_member(&document, "item"))
        return ImportKind::Collection;
    if (list_member(&document, "values"))
        return ImportKind::Environment;
    if (opencollection::is_environment(document))
        return ImportKind::OpenCollectionEnvironment;
    return std::unexpected(ImportError::not_export(std::string(EXPECTED_KINDS)));
}

}
