#pragma once

// What went on the wire, as a response records it in `sentRequest`: taken
// after the request is built and before it is sent, everything in clear
// (redaction for history and agents happens later, elsewhere).

#include "engine/http/cookies.h"
#include "engine/request_builder.h"
#include "model/request_body.h"
#include "model/response_parts.h"

namespace quoll::engine {

// Headers: "host" first, then the built request's lines (lower-case names,
// values of one name together where it first appeared, unprintable values
// empty), then "cookie", "user-agent", "accept-encoding" and, for a body of
// bytes, "content-length" when none of that name is present yet. A multipart
// body is shown rebuilt from `body`'s fields, file contents never included.
// Never fails.
[[nodiscard]] model::SentRequest snapshot_sent(const RequestBuilder& built, const model::RequestBody& body,
    const cookies::Jar& jar);

}
