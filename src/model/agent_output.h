#pragma once

// What an AI agent that runs a saved request may see of its response, and
// which values are saved from it. The agent access policy hashes the compact
// JSON of these settings into a request's shape, so their written bytes are
// part of the format: the defaults are left out, so that a request saved
// before the settings existed keeps its hash.

#include "codec/record.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace quoll::model {

enum class CaptureSource {
    Body,
    Header,
};

// One value taken out of a response and saved, as a secret, into a variable
// of the active environment, without being shown to the agent.
struct Capture {
    CaptureSource from = CaptureSource::Body;
    std::string path; // body: a JSON pointer; header: a header name (ASCII case ignored)
    std::string into; // the receiving variable's name

    // "body /access_token → {{token}}": the source word, the path and the
    // variable between double braces, as stored; nothing trimmed or escaped.
    [[nodiscard]] std::string label() const;

    bool operator==(const Capture&) const = default;
};

// The labels of a list of captures, in list order.
[[nodiscard]] std::vector<std::string> capture_labels(const std::vector<Capture>& captures);

struct AgentOutput {
    bool secret = false; // agents see the status and the shape only, never a value
    std::vector<Capture> capture;

    // Holders leave their key out when the settings are the default.
    [[nodiscard]] constexpr bool is_default() const { return !secret && capture.empty(); }

    bool operator==(const AgentOutput&) const = default;
};

// For holders: `omit_when(model::if_default_output)`.
constexpr bool if_default_output(const AgentOutput& output) { return output.is_default(); }

}

template <>
struct quoll::codec::Enum<quoll::model::CaptureSource> {
    using E = quoll::model::CaptureSource;
    static constexpr std::string_view name = "CaptureSource";
    static constexpr std::array variants {
        std::pair { E::Body, std::string_view("body") },
        std::pair { E::Header, std::string_view("header") },
    };
};

template <>
struct quoll::codec::Record<quoll::model::Capture> {
    using T = quoll::model::Capture;
    static constexpr std::string_view name = "Capture";
    static constexpr auto fields = std::tuple {
        field("from", &T::from).required(),
        field("path", &T::path).required(),
        field("into", &T::into).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::Capture);

template <>
struct quoll::codec::Record<quoll::model::AgentOutput> {
    using T = quoll::model::AgentOutput;
    static constexpr std::string_view name = "AgentOutput";
    static constexpr auto fields = std::tuple {
        field("secret", &T::secret).omit_when(if_false),
        field("capture", &T::capture).omit_when(if_empty),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::AgentOutput);
