#pragma once

// One part of a multipart request body: a text part or a file part. Parts
// only ever stand in the "fields" list of a multipart `RequestBody`, so they
// are always read through the reader of a tagged union (held-back values
// typed by their look, numeric tags and position keys accepted).

#include "codec/record.h"

#include <string>
#include <variant>
#include <vector>

namespace quoll::model {

struct MultipartText {
    std::string key; // the form field name
    std::string value;

    bool operator==(const MultipartText&) const = default;
};

struct MultipartFile {
    std::string key;
    std::string path;         // the local file, read when the request is sent
    std::string content_type; // empty: none chosen

    bool operator==(const MultipartFile&) const = default;
};

// Tagged by "kind": "text" (0) or "file" (1).
using MultipartField = std::variant<MultipartText, MultipartFile>;
using MultipartFields = std::vector<MultipartField>;

}

template <>
struct quoll::codec::Record<quoll::model::MultipartText> {
    using T = quoll::model::MultipartText;
    static constexpr std::string_view name = "MultipartField::Text";
    static constexpr std::string_view tag = "text";
    static constexpr auto fields = std::tuple {
        field("key", &T::key).required(),
        field("value", &T::value).required(),
    };
};

template <>
struct quoll::codec::Record<quoll::model::MultipartFile> {
    using T = quoll::model::MultipartFile;
    static constexpr std::string_view name = "MultipartField::File";
    static constexpr std::string_view tag = "file";
    static constexpr auto fields = std::tuple {
        field("key", &T::key).required(),
        field("path", &T::path).required(),
        field("contentType", &T::content_type).alias("content_type"),
    };
};

template <>
struct quoll::codec::Union<quoll::model::MultipartField> {
    static constexpr std::string_view name = "MultipartField";
    static constexpr std::string_view tag_key = "kind";
};
QUOLL_CODEC_DECLARE(quoll::model::MultipartField);
