#pragma once

#include "codec/record.h"
#include "model/request.h"
#include "model/response.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quoll::model {

// One exchange sent from the window, as one compact JSON line of the
// workspace's history file. It has no identifier: an entry is found again by
// its `ts` and `url` together. The record holds whatever it is given; the
// store keeps only its redacted copy.
struct HistoryEntry {
    uint64_t ts = 0;   // whole seconds since the Unix epoch, chosen by the window
    std::string name;  // the request's display name when it was sent
    std::string method;
    std::string url;   // the final URL after redirects, else the URL as entered
    uint16_t status = 0;
    uint64_t timing_ms = 0;
    HttpRequestSpec spec;                     // the request as resolved and sent
    std::optional<HttpResponseData> response;
    std::optional<std::string> source_path;   // the saved request file it came from, if any

    bool operator==(const HistoryEntry&) const = default;
};

}

// "response" and "sourcePath" are left out when absent, never written as null;
// a positional entry may end after "spec".
template <>
struct quoll::codec::Record<quoll::model::HistoryEntry> {
    using T = quoll::model::HistoryEntry;
    static constexpr std::string_view name = "HistoryEntry";
    static constexpr auto fields = std::tuple {
        field("ts", &T::ts).required(),
        field("name", &T::name).required(),
        field("method", &T::method).required(),
        field("url", &T::url).required(),
        field("status", &T::status).required(),
        field("timingMs", &T::timing_ms).required(),
        field("spec", &T::spec).required(),
        field("response", &T::response).omit_when(if_absent),
        field("sourcePath", &T::source_path).omit_when(if_absent),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::HistoryEntry);
