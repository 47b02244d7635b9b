#pragma once

#include "codec/record.h"
#include "model/key_value.h"
#include "model/response_parts.h"
#include "model/timings.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quoll::model {

// The outcome of one HTTP exchange as the engine reports it. It travels as
// the send command's result, inside history lines and saved examples, and
// back as part of command arguments; it is plain data and a copy is deep.
struct HttpResponseData {
    uint16_t status = 0;
    std::string status_text; // the standard reason phrase; empty when the code has none
    KeyValues headers;       // see header_fields.h for how raw headers become entries
    std::string body;        // empty when `body_base64` carries the body
    std::optional<std::string> body_base64; // see body_fields.h for the rule
    std::optional<std::string> content_type;
    uint64_t size_bytes = 0; // the body's byte length as received
    uint64_t timing_ms = 0;  // send to arrival of status line and headers, fraction dropped
    std::string final_url;
    std::vector<RedirectHop> redirects;
    std::string http_version; // "HTTP/0.9", "HTTP/1.0", "HTTP/1.1", "HTTP/2.0" or "HTTP/3.0"
    std::vector<std::string> logs;
    std::vector<TestResult> tests;
    // A map from name to value; its written order is not part of the format.
    std::map<std::string, std::string> env_changes;
    std::optional<std::string> script_error; // the post-response script's failure only
    std::optional<SentRequest> sent_request;
    std::optional<Timings> timings;
    std::vector<SetCookieRecord> set_cookies;

    bool operator==(const HttpResponseData&) const = default;
};

}

// Null versus omitted differs by key: the three optional texts are always
// written (null when absent), while the redirect and cookie lists are left out
// when empty and the sent request and timings when absent. A stored record
// that predates those four keys therefore still reads. In the positional
// shape only those four may be left off the end; the optional texts must be
// given, null when absent.
template <>
struct quoll::codec::Record<quoll::model::HttpResponseData> {
    using T = quoll::model::HttpResponseData;
    static constexpr std::string_view name = "HttpResponseData";
    static constexpr auto fields = std::tuple {
        field("status", &T::status).required(),
        field("statusText", &T::status_text).required(),
        field("headers", &T::headers).required(),
        field("body", &T::body).required(),
        field("bodyBase64", &T::body_base64).required_in_sequence(),
        field("contentType", &T::content_type).required_in_sequence(),
        field("sizeBytes", &T::size_bytes).required(),
        field("timingMs", &T::timing_ms).required(),
        field("finalUrl", &T::final_url).required(),
        field("redirects", &T::redirects).omit_when(if_empty),
        field("httpVersion", &T::http_version).required(),
        field("logs", &T::logs).required(),
        field("tests", &T::tests).required(),
        field("envChanges", &T::env_changes).required(),
        field("scriptError", &T::script_error).required_in_sequence(),
        field("sentRequest", &T::sent_request).omit_when(if_absent),
        field("timings", &T::timings).omit_when(if_absent),
        field("setCookies", &T::set_cookies).omit_when(if_empty),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::HttpResponseData);
