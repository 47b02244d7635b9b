#pragma once

// What the user is shown of an agent's request when asked about it: the
// method, the URL as it would be sent and a short rendering of the body. The
// request comes from a resolution that holds no secret values, so none can
// reach the preview.

#include "model/request.h"
#include "url/url.h"

#include <cstddef>
#include <optional>
#include <string>

namespace quoll::agent_policy {

// A body rendering longer than this is cut on a character boundary and "…"
// appended: the preview is for a glance, not for reading the payload.
inline constexpr size_t PREVIEW_BODY_MAX_BYTES = 2000;

struct RequestPreview {
    std::string method;              // ASCII upper-cased
    std::string url;                 // with the enabled query rows appended
    std::optional<std::string> body; // none for no body or a blank one

    bool operator==(const RequestPreview&) const = default;
};

// `target` is the request's parsed target URL, when it parses; the URL then
// gets the enabled, named query rows appended as the engine appends them.
// Otherwise the preview shows the URL text with the variables filled in.
[[nodiscard]] RequestPreview preview(const model::HttpRequestSpec& request, const std::optional<url::Url>& target);

}
