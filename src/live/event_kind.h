#pragma once

// The kinds of event a WebSocket connection or an SSE stream reports. One
// that opened reports "open", its "message" events, at most one "error" and
// exactly one "close", in that order; one that failed to open reports none.

#include "codec/record.h"

#include <array>
#include <string_view>
#include <utility>

namespace quoll::live {

enum class EventKind {
    Open,
    Message,
    Error,
    Close,
};

}

template <>
struct quoll::codec::Enum<quoll::live::EventKind> {
    using E = quoll::live::EventKind;
    static constexpr std::string_view name = "EventKind";
    static constexpr std::array variants {
        std::pair { E::Open, std::string_view("open") },
        std::pair { E::Message, std::string_view("message") },
        std::pair { E::Error, std::string_view("error") },
        std::pair { E::Close, std::string_view("close") },
    };
};
