#pragma once

// The HTTP client of one execution: libcurl for the transport, TLS and the
// per-transfer figures; our own redirect loop, cookie jar and time-out over
// all hops. Only http and https are ever fetched, redirect targets included.

#include "engine/http/cancellation.h"
#include "engine/http/cookies.h"
#include "engine/engine_error.h"
#include "engine/http/redirects.h"
#include "engine/http/timings.h"
#include "engine/tls/tls_config.h"
#include "util/version.h"
#include "model/request.h"
#include "url/url.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoll::engine {

// The user agent every request of the engine carries unless its own headers name one.
inline constexpr std::string_view USER_AGENT = "Quoll/" QUOLL_CORE_VERSION;

// The most a response body may hold once decoded, and the most a body file
// may hold: far beyond any API answer, large enough for real downloads, and
// small enough that a decompression bomb or an endless body cannot take the
// machine's memory with it.
inline constexpr size_t MAX_BODY_BYTES = size_t(256) << 20;

// The encodings the client offers and decodes, exactly as the header goes
// out, so the snapshot of a sent request shows the bytes the wire carried.
inline constexpr std::string_view ACCEPT_ENCODING = "gzip,deflate,br";

// What a header line of a request carries. A credential is never sent on to
// another origin when a redirect leads there.
enum class Carries {
    Data,
    Credential, // placed by the request's authentication, or holding a secret value
};

struct HeaderLine {
    std::string name;
    std::string value;
    Carries carries = Carries::Data;
};

// A request ready to go: the method already upper-cased and checked, the
// query already on the URL.
struct OutgoingRequest {
    std::string method;
    url::Url url;
    std::vector<HeaderLine> headers; // in order; a repeated name gives repeated lines
    std::optional<std::string> body;
};

// The final response of an exchange, read whole.
struct Response {
    uint16_t status = 0;
    std::string http_version; // "HTTP/1.0", "HTTP/1.1", "HTTP/2.0", "HTTP/3.0"
    std::string url;          // the final URL, after redirects
    std::vector<HeaderLine> headers; // lower-case names, in the order received
    std::string body;                // decoded (gzip, deflate, br), at most MAX_BODY_BYTES
    std::chrono::steady_clock::time_point head_received; // the final response's head
    std::chrono::steady_clock::time_point body_received;
};

class HttpClient;

// The client and the four recorders its callbacks share with the pipeline.
struct ClientBundle {
    std::shared_ptr<HttpClient> client;
    std::shared_ptr<HopRecorder> hops;
    std::shared_ptr<RefusedRedirect> refused_redirect;
    timing::Phases phases;
    std::shared_ptr<cookies::RecordingJar::Records> set_cookies;
};

// A client configured from the resolved request: redirect handling,
// `jar` as its cookie store (through a recording wrapper), the user agent,
// the time-out and the TLS settings. Errors: those of `tls::apply`.
[[nodiscard]] std::expected<ClientBundle, EngineError> build_client(const model::HttpRequestSpec& spec,
    std::shared_ptr<cookies::Jar> jar, std::shared_ptr<const RedirectGuard> guard);

// Sends `request` through the bundle's client, following redirects as its
// policy says, within one deadline (the request's time-out) over every hop
// and the body. Errors: RedirectRefused, RedirectLimit, Network, and
// Cancelled when `cancel` fires while the exchange is in flight.
[[nodiscard]] std::expected<Response, EngineError> send(OutgoingRequest request, ClientBundle& bundle,
    uint32_t max_redirects, const CancelToken* cancel = nullptr);

}
