#pragma once

// One OpenCollection request document as a saved request, and the "request"
// defaults of a collection or folder as folder settings. What the request
// model cannot hold (path-parameter tables, body variants, declarative
// assertions, documentation, other tools' script hooks) is dropped or
// rewritten, and the report says so.

#include "importers/document.h"
#include "importers/import_report.h"
#include "model/key_value.h"
#include "model/request_body.h"
#include "store/files/folder_settings.h"
#include "store/files/stored_request.h"
#include "store/files/variable.h"

#include <string>
#include <string_view>
#include <utility>

namespace quoll::opencollection {

// The request of kind "http", "graphql", "websocket" or "grpc" (a document
// naming none is read as "http"), with a new v4 UUID. `fallback_name` is used
// when "info" → "name" gives none.
[[nodiscard]] store::StoredRequest build_request(const importer::Document& document, std::string_view fallback_name,
    importer::ImportReport& report);

// The settings of a collection or folder document from its "request" member;
// without one, the empty settings (authentication inherited).
[[nodiscard]] store::FolderSettings folder_settings(const importer::Document& document, importer::ImportReport& report);

struct Scripts {
    std::string pre;
    std::string post;

    bool operator==(const Scripts&) const = default;
};

// "before-request" code into the pre script; "after-response" and "tests"
// into the post script, blank lines between pieces; other hooks are named.
[[nodiscard]] Scripts scripts_of(const importer::Document* scripts, importer::ImportReport& report);

// The URL without its query, path parameters of the block's "params"
// substituted into it, and the query: the parameters of "params" when it
// has any, else the pairs of the URL's own query text, not decoded.
[[nodiscard]] std::pair<std::string, model::KeyValues> split_url(std::string_view url, const importer::Document* block,
    importer::ImportReport& report);

// A GraphQL body (the selected one of a list of variants); "variables" that
// is not a text is kept as indented JSON text.
[[nodiscard]] model::RequestBody graphql_body(const importer::Document* body, importer::ImportReport& report);

// Entries with a text "name"; anything but a list gives none.
[[nodiscard]] model::KeyValues headers_of(const importer::Document* list);

// Variable entries with a text "name": a secret keeps no value; a list of
// variants gives the selected variant's value, a typed value its "data".
[[nodiscard]] store::Variables variables_of(const importer::Document* list);

}
