#pragma once

#include "codec/record.h"

#include <cstdint>

namespace quoll::model {

// The phases of one exchange in milliseconds, as the HTTP client measured
// them. A response carries one whole or none; nothing reads a single phase
// on its own, so every key is required and always written.
struct Timings {
    double dns_ms = 0;
    double connect_ms = 0;
    double waiting_ms = 0;
    double download_ms = 0;
    double total_ms = 0;
    uint32_t connections = 0; // connections the exchange used

    bool operator==(const Timings&) const = default;
};

}

template <>
struct quoll::codec::Record<quoll::model::Timings> {
    using T = quoll::model::Timings;
    static constexpr std::string_view name = "Timings";
    static constexpr auto fields = std::tuple {
        field("dnsMs", &T::dns_ms).required(),
        field("connectMs", &T::connect_ms).required(),
        field("waitingMs", &T::waiting_ms).required(),
        field("downloadMs", &T::download_ms).required(),
        field("totalMs", &T::total_ms).required(),
        field("connections", &T::connections).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::Timings);
