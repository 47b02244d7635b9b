/*
 * Builds the readable labels of captures, which render_run uses in its notes and its `captured`
 * list, and holds the codec definitions for the output settings.
 */
#include "model/agent_output.h"

#include "codec/codec.h"
#include <utility>

namespace quoll::model {

// These words repeat the codec's CaptureSource variants in the header; a new source needs an entry
// in both, or the switch falls through to undefined behaviour.
static std::string_view source_word(CaptureSource source)
{
    switch (source) {
    case CaptureSource::Body:
        return "body";
    case CaptureSource::Header:
        return "header";
    }
    std::unreachable();
}

// U+2192 RIGHTWARDS ARROW, spelled as bytes so the label does not depend on
// the source file's encoding.
static constexpr std::string_view RIGHTWARDS_ARROW = "\xE2\x86\x92";

std::string Capture::label() const
{
    return std::string(source_word(from)) + " " + path + " " + std::string(RIGHTWARDS_ARROW) + " {{" + into + "}}";
}

std::vector<std::string> capture_labels(const std::vector<Capture>& captures)
{
    std::vector<std::string> labels;
    labels.reserve(captures.size());
    for (const auto& capture : captures)
        labels.push_back(capture.label());
    return labels;
}

}

QUOLL_CODEC_DEFINE(quoll::model::Capture);
QUOLL_CODEC_DEFINE(quoll::model::AgentOutput);
