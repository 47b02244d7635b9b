#pragma once

// Where a resolved request actually goes: its URL text with the request's
// own variables filled in, parsed as a WHATWG URL.

#include "model/request.h"
#include "url/url.h"

#include <expected>

namespace quoll::agent_policy {

// References without a value stay as written (and then usually fail to
// parse, which callers treat as "nowhere").
[[nodiscard]] std::expected<url::Url, url::UrlError> target_url(const model::HttpRequestSpec& request);

}
