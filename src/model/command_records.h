#pragma once

// The results of two user-interface commands of the request model. Each is
// written once, as compact JSON with every key; nothing reads them back.

#include "codec/record.h"
#include "model/key_value.h"

#include <string>

namespace quoll::model {

// The reply of `render_request`: the request as the engine sees it (see
// engine::render), variables substituted and the query added to the URL.
struct RenderedRequest {
    std::string method; // upper case
    std::string url;
    KeyValues headers; // in the engine's order
    std::string body;  // empty for bodies that are not text

    bool operator==(const RenderedRequest&) const = default;
};

// The reply of `pick_text_file` when a file was chosen (a cancelled dialog
// answers JSON null instead).
struct PickedFile {
    std::string path;
    std::string content; // the whole file, UTF-8

    bool operator==(const PickedFile&) const = default;
};

}

template <>
struct quoll::codec::Record<quoll::model::RenderedRequest> {
    using T = quoll::model::RenderedRequest;
    static constexpr std::string_view name = "RenderedRequest";
    static constexpr auto fields = std::tuple {
        field("method", &T::method).required(),
        field("url", &T::url).required(),
        field("headers", &T::headers).required(),
        field("body", &T::body).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::RenderedRequest);

template <>
struct quoll::codec::Record<quoll::model::PickedFile> {
    using T = quoll::model::PickedFile;
    static constexpr std::string_view name = "PickedFile";
    static constexpr auto fields = std::tuple {
        field("path", &T::path).required(),
        field("content", &T::content).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::PickedFile);
