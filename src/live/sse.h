#pragma once

// Server-Sent Events streams opened from the window: a GET that accepts
// text/event-stream, kept open while its body arrives and parsed into
// events as it comes. A stream is known by the id the front end chose; it
// is never reopened once it ends.

#include "engine/engine_error.h"
#include "live/sse_event.h"
#include "model/key_value.h"
#include "model/request.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quoll::sse {

struct SseError {
    enum class Code {
        RequestFailed, // text: the HTTP client's description of the failure
        TlsSettings,   // tls: the engine's refusal of the TLS settings
        InvalidUrl,    // text: the URL parser's reason
        BadStatus,     // status: the final response's status
        EventTooLarge, // only ever the text of an "error" event
    };

    Code code = Code::RequestFailed;
    std::string text;
    engine::EngineError tls;
    uint16_t status = 0;

    [[nodiscard]] std::string message() const;
};

// `url` parsed by the WHATWG rules and serialised, with every enabled entry
// of `query` that has a key appended to its query as form-urlencoded pairs
// joined by "&". The error is the parser's reason.
[[nodiscard]] std::expected<std::string, std::string> url_with_query(std::string_view url,
    const model::KeyValues& query);

// Substitutes the request's variables, then sends a GET (whatever its method
// says, and without its body) to its URL and query with "Accept:
// text/event-stream" first, then its enabled headers, then the header of its
// authentication, through its TLS settings, following redirects. Returns once
// the final response's head is in: a status outside 200 to 299 fails. On
// success the stream is entered under `id` (replacing, without cancelling,
// a stream entered there before) and "open" is queued on `events`; its
// reader then queues each event, at most one "error" and a last "close".
// On failure nothing is queued or entered.
[[nodiscard]] std::expected<void, SseError> connect(std::string_view id, model::HttpRequestSpec spec,
    EventSender events);

// Ends the stream under `id`: its reader stops, without an "error", and
// queues "close". An unknown id changes nothing.
void close(std::string_view id);

}
