#pragma once

// The request as it is sent and remembered: every setting resolved, nothing
// inherited any more. Its texts may still hold variable references in
// double braces; the engine substitutes them from `vars` just before sending.

#include "codec/record.h"
#include "model/auth.h"
#include "model/key_value.h"
#include "model/request_body.h"
#include "model/tls.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quoll::model {

// The most redirects followed when a request does not say.
constexpr uint32_t DEFAULT_MAX_REDIRECTS = 10;

struct HttpRequestSpec {
    std::string method; // as entered; the engine upper-cases it
    std::string url;    // without the entries of `query`
    KeyValues headers;
    KeyValues query;
    RequestBody body;
    bool follow_redirects = true;
    uint32_t max_redirects = DEFAULT_MAX_REDIRECTS;
    uint64_t timeout_ms = 0; // the whole exchange; 0 sets no limit
    // Names are unique and a name read twice keeps its last value. Ordered,
    // so that writing the same record twice gives the same bytes.
    std::map<std::string, std::string> vars;
    std::vector<std::string> secret_vars; // names in `vars` whose values are secret
    Auth auth;
    TlsConfig tls;
    std::string pre_script;  // empty: none
    std::string post_script; // empty: none

    bool operator==(const HttpRequestSpec&) const = default;
};

}

template <>
struct quoll::codec::Record<quoll::model::HttpRequestSpec> {
    using T = quoll::model::HttpRequestSpec;
    static constexpr std::string_view name = "HttpRequestSpec";
    static constexpr auto fields = std::tuple {
        field("method", &T::method).required(),
        field("url", &T::url).required(),
        field("headers", &T::headers),
        field("query", &T::query),
        field("body", &T::body),
        field("followRedirects", &T::follow_redirects),
        field("maxRedirects", &T::max_redirects),
        field("timeoutMs", &T::timeout_ms),
        field("vars", &T::vars),
        field("secretVars", &T::secret_vars),
        field("auth", &T::auth),
        field("tls", &T::tls),
        field("preScript", &T::pre_script),
        field("postScript", &T::post_script),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::HttpRequestSpec);
