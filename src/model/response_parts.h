#pragma once

// The smaller records a response carries: what went out for the first
// request of the exchange, each redirect followed, each Set-Cookie header
// seen and each script test result. The engine fills them while it executes
// a request; afterwards they are only copied, stored and shown.

#include "codec/record.h"
#include "model/key_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quoll::model {

// The first request of an exchange as it was handed to the HTTP client. A
// request without a body records the empty text, never a missing key.
struct SentRequest {
    std::string method;
    std::string url;
    KeyValues headers; // lower-case names, one entry per value, every entry enabled
    std::string body;  // text, or a readable summary in place of bytes that are not (see sent_body.h)

    bool operator==(const SentRequest&) const = default;
};

// One redirect the client followed: `location` is the next hop's `url`.
struct RedirectHop {
    std::string url;
    uint16_t status = 0;
    std::string location;

    bool operator==(const RedirectHop&) const = default;
};

// One Set-Cookie header received during the exchange, redirect answers included.
struct SetCookieRecord {
    std::string url;
    std::string header; // the value as received, without the header name

    bool operator==(const SetCookieRecord&) const = default;
};

// One test a script recorded; `error` is set exactly when it failed.
struct TestResult {
    std::string name;
    bool passed = false;
    std::optional<std::string> error;

    bool operator==(const TestResult&) const = default;
};

}

template <>
struct quoll::codec::Record<quoll::model::SentRequest> {
    using T = quoll::model::SentRequest;
    static constexpr std::string_view name = "SentRequest";
    static constexpr auto fields = std::tuple {
        field("method", &T::method).required(),
        field("url", &T::url).required(),
        field("headers", &T::headers).required(),
        field("body", &T::body).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::SentRequest);

template <>
struct quoll::codec::Record<quoll::model::RedirectHop> {
    using T = quoll::model::RedirectHop;
    static constexpr std::string_view name = "RedirectHop";
    static constexpr auto fields = std::tuple {
        field("url", &T::url).required(),
        field("status", &T::status).required(),
        field("location", &T::location).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::RedirectHop);

template <>
struct quoll::codec::Record<quoll::model::SetCookieRecord> {
    using T = quoll::model::SetCookieRecord;
    static constexpr std::string_view name = "SetCookieRecord";
    static constexpr auto fields = std::tuple {
        field("url", &T::url).required(),
        field("header", &T::header).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::SetCookieRecord);

// "error" is written as null when absent: every key of a test result is
// always there, and an array form must give all three values.
template <>
struct quoll::codec::Record<quoll::model::TestResult> {
    using T = quoll::model::TestResult;
    static constexpr std::string_view name = "TestResult";
    static constexpr auto fields = std::tuple {
        field("name", &T::name).required(),
        field("passed", &T::passed).required(),
        field("error", &T::error).required_in_sequence(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::TestResult);
