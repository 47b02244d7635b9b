#pragma once

// The preview of a request before it is sent: variables substituted, the
// query and an API key in the query on the URL, the headers that the
// request and its authentication add, and the body when it is text.

#include "model/command_records.h"
#include "model/request.h"

namespace quoll::engine {

// Differs from the wire on purpose: a space in the query or a form is "%20",
// an explicit Content-Type header hides the body's own, file and multipart
// bodies show as empty, and headers added at send time (cookies, user agent,
// accept-encoding, content length, Digest and SigV4 signatures) are absent.
// Never fails.
[[nodiscard]] model::RenderedRequest render(model::HttpRequestSpec spec);

}
