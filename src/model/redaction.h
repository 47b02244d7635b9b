#pragma once

// The redacted copies that history entries and saved examples are stored as.
// Two means combine: masking by place (a field known to hold a credential
// becomes "***") and scrubbing by value (every text that may carry a secret
// passes through a scrubber seeded with the request's secret variables and
// credentials). Every function is pure, returns a new record and never fails.

#include "model/auth.h"
#include "model/example.h"
#include "model/history.h"
#include "model/request.h"
#include "model/response.h"
#include "model/secret_values.h"
#include "model/tls.h"
#include "util/scrubber.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::model {

// The scrubber stored copies are masked with: the values with every encoded
// form the scrubber knows, and also each value as the URL Standard's
// percent-encode sets and form serializer write it, since URLs that went
// through a parser (final URLs, redirect locations) carry those forms.
[[nodiscard]] scrub::Scrubber redaction_scrubber(const std::vector<std::string>& values);

// A copy with each non-empty credential replaced by "***": the bearer token,
// the basic and digest password, the sigv4 secret key and session token, the
// API-key value, the OAuth 2.0 client secret and access token. References,
// flags, user names and every other field are copied.
[[nodiscard]] Auth redacted(const Auth& auth);

// A copy with a non-empty client key PEM and certificate password masked.
[[nodiscard]] TlsConfig redacted(const TlsConfig& tls);

// The request as history and examples store it: URL and body scrubbed (the
// URL's API-key query pair masked), sensitive headers masked and every
// header, query and script text scrubbed, variables dropped, authentication
// and TLS secrets masked. The scrubber is seeded with `credential_values`,
// so `substitute` should be the variables module's `apply_to_spec`.
[[nodiscard]] HttpRequestSpec redacted_for_history(const HttpRequestSpec& spec, const SpecSubstitution& substitute);

// A copy with the sensitive headers of the response and of its sent request
// masked and the value of every Set-Cookie record masked; nothing scrubbed.
[[nodiscard]] HttpResponseData redacted_for_history(const HttpResponseData& response);

// Scrubs every text of the response that may carry a secret (bodies, header
// values, URLs, script logs, test names and errors, environment changes, the
// script error) and masks the API-key query pair in every URL of it.
[[nodiscard]] HttpResponseData mask_response_secrets(HttpResponseData response, const scrub::Scrubber& scrubber,
    std::optional<std::string_view> api_key_query_name);

// The entry as the history file keeps it: its URL masked, its request and
// response redacted as above, with one scrubber built from the request's
// credential values. A response that is absent stays absent.
[[nodiscard]] HistoryEntry redacted(const HistoryEntry& entry, const SpecSubstitution& substitute);

// The example as an examples file keeps it; as for a history entry.
[[nodiscard]] Example redacted(const Example& example, const SpecSubstitution& substitute);

}
