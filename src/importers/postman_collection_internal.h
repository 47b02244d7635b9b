#pragma once

// The pieces of the Postman collection import that tests reach directly.

#include "importers/document.h"
#include "importers/import_report.h"
#include "model/auth.h"
#include "store/files/stored_request.h"
#include "store/files/variable.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quoll::importer {

// One request item into a request (warnings go to the report).
[[nodiscard]] store::StoredRequest build_request(const Document& item, ImportReport& report);

// The URL text of a Postman "url" member (absent: empty), before the query is split off.
[[nodiscard]] std::string parse_url(const Document* url);

// A Postman auth object, or its absence (inherit), into an authentication.
// `owner` (the request's, folder's or collection's name) names it in a
// warning about settings that cannot be read.
[[nodiscard]] model::Auth folder_auth_of(const Document* auth, std::string_view owner, ImportReport& report);

[[nodiscard]] store::Variables parse_variables(const Document& list);

// Request items in the list and, recursively, in its folders.
[[nodiscard]] uint64_t count_requests(const Document& items);

[[nodiscard]] std::string language_to_content_type(std::string_view language);

}
