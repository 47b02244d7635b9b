#pragma once

// The masking rules that stored exchanges pass through: which headers hold
// secrets, how a Set-Cookie value, a URL and a request body are masked. All
// are pure: they change none of their inputs and never fail.

#include "model/key_value.h"
#include "model/request_body.h"
#include "util/scrubber.h"

#include <optional>
#include <string>
#include <string_view>

namespace quoll::model {

// True when the header's value is a credential by its name alone: the name,
// ASCII letters lowered and nothing trimmed, is one of "cookie",
// "set-cookie", "authorization", "proxy-authorization", "api-key",
// "x-api-key", "x-auth-token" or "x-amz-security-token".
[[nodiscard]] bool is_sensitive_header(std::string_view name);

// A copy with the non-empty value of every sensitive header replaced by the
// mask; names, flags, empty values and order are kept.
[[nodiscard]] KeyValues redact_headers(const KeyValues& headers);

// "name=value; attributes" becomes "name=***; attributes". A cookie whose
// value is empty or blank comes back unchanged; a text with no "=" before its
// first ";" (the empty text too) becomes the mask whole.
[[nodiscard]] std::string mask_set_cookie(std::string_view header);

// The URL with every known secret, in any encoding the scrubber knows,
// masked wherever it stands. Given the API-key query name as well, the URL
// is parsed (URL Standard, no base) and every query pair of exactly that
// name gets the value "***"; such a URL comes back in its serialized form,
// its whole query rewritten by the form-urlencoded serializer, and what
// parsing decoded (the other pairs, the host) is scrubbed again. A URL that
// does not parse, or has no query, keeps its text apart from the scrubbing.
[[nodiscard]] std::string mask_url(std::string_view url, const scrub::Scrubber& scrubber,
    std::optional<std::string_view> api_key_query_name);

// The body with the scrubber applied to the texts that may carry a secret:
// raw content, form field values, multipart text values, GraphQL query and
// variables. Keys, file paths and content types are never scrubbed; "none"
// and "file" bodies come back as they are.
[[nodiscard]] RequestBody mask_body(RequestBody body, const scrub::Scrubber& scrubber);

}
