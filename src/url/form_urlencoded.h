#pragma once

#include "url/url.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoll::url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The application/x-www-form-urlencoded parser of the URL Standard: bytes
// split on "&" (empty sequences skipped), name and value split on the first "="
// (no "=" gives an empty value), "+" read as a space, percent escapes decoded,
// and the bytes read as UTF-8 with U+FFFD for invalid sequences (a BOM is
// kept). It never fails.
[[nodiscard]] FormPairs parse_form_urlencoded(std::string_view input);

// The application/x-www-form-urlencoded serializer: each name and value is
// percent-encoded with the form-urlencoded set, a space written as "+", the
// two joined by "=" and the pairs by "&". Texts that are not valid UTF-8 are
// read with U+FFFD first, as the standard's strings are scalar values.
[[nodiscard]] std::string serialize_form_urlencoded(const FormPairs& pairs);

// The pairs of a URL's query, as URLSearchParams would list them; none when
// the query is absent.
[[nodiscard]] FormPairs search_params(const Url& url);

// Writes `pairs` back as the URL's query, as every URLSearchParams change
// does: the query becomes the serialized pairs, and an empty list removes
// the query (no lone "?" is left). The fragment is kept.
void set_search_params(Url& url, const FormPairs& pairs);

}
