#pragma once

// The events of a gRPC call, as the front end receives them under
// "grpc:event". A call reports its response messages as "message" events
// and ends with exactly one "end" (it succeeded or was cancelled) or one
// "error" (it failed); a call that fails to start reports nothing.

#include "codec/record.h"
#include "util/event_queue.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quoll::live_grpc {

enum class GrpcEventKind {
    Message,
    Error,
    End,
};

struct GrpcEvent {
    std::string id; // the call's id, chosen by the front end
    GrpcEventKind kind = GrpcEventKind::Message;
    std::optional<std::string> data;        // a message's JSON text, or an error's text
    std::optional<int32_t> status_code;     // 0 on "end"; a failed status's code on "error"

    bool operator==(const GrpcEvent&) const = default;
};

using EventSender = event_queue::Sender<GrpcEvent>;

}

template <>
struct quoll::codec::Enum<quoll::live_grpc::GrpcEventKind> {
    using E = quoll::live_grpc::GrpcEventKind;
    static constexpr std::string_view name = "GrpcEventKind";
    static constexpr std::array variants {
        std::pair { E::Message, std::string_view("message") },
        std::pair { E::Error, std::string_view("error") },
        std::pair { E::End, std::string_view("end") },
    };
};

template <>
struct quoll::codec::Record<quoll::live_grpc::GrpcEvent> {
    using T = quoll::live_grpc::GrpcEvent;
    static constexpr std::string_view name = "GrpcEvent";
    static constexpr auto fields = std::tuple {
        field("id", &T::id),
        field("kind", &T::kind),
        field("data", &T::data).omit_when(if_absent),
        field("statusCode", &T::status_code).omit_when(if_absent),
    };
};
