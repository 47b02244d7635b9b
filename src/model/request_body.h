#pragma once

// The body of a request: nothing, a text, URL-encoded form fields, multipart
// parts, a local file or a GraphQL query. Its compact JSON is a fixed byte
// form (version control diffs it, the agent policy hashes it): every key of
// a variant is always written, "kind" first.

#include "codec/record.h"
#include "model/key_value.h"
#include "model/multipart.h"

#include <string>
#include <variant>

namespace quoll::model {

struct NoBody {
    bool operator==(const NoBody&) const = default;
};

struct RawBody {
    std::string content;
    std::string content_type; // empty: the engine sends no content type of its own

    bool operator==(const RawBody&) const = default;
};

struct FormUrlencodedBody {
    KeyValues fields;

    bool operator==(const FormUrlencodedBody&) const = default;
};

struct MultipartBody {
    MultipartFields fields;

    bool operator==(const MultipartBody&) const = default;
};

struct FileBody {
    std::string path;
    std::string content_type; // empty: sent as application/octet-stream

    bool operator==(const FileBody&) const = default;
};

struct GraphQlBody {
    std::string query;
    std::string variables; // JSON text as the user typed it; may be blank

    bool operator==(const GraphQlBody&) const = default;
};

// Tagged by "kind"; the first alternative is the default body.
using RequestBody = std::variant<NoBody, RawBody, FormUrlencodedBody, MultipartBody, FileBody, GraphQlBody>;

}

template <>
struct quoll::codec::Record<quoll::model::NoBody> {
    static constexpr std::string_view name = "RequestBody::None";
    static constexpr std::string_view tag = "none";
    static constexpr auto fields = std::tuple {};
};

template <>
struct quoll::codec::Record<quoll::model::RawBody> {
    using T = quoll::model::RawBody;
    static constexpr std::string_view name = "RequestBody::Raw";
    static constexpr std::string_view tag = "raw";
    static constexpr auto fields = std::tuple {
        field("content", &T::content).required(),
        field("contentType", &T::content_type).alias("content_type"),
    };
};

template <>
struct quoll::codec::Record<quoll::model::FormUrlencodedBody> {
    using T = quoll::model::FormUrlencodedBody;
    static constexpr std::string_view name = "RequestBody::FormUrlencoded";
    static constexpr std::string_view tag = "formUrlencoded";
    static constexpr auto fields = std::tuple {
        field("fields", &T::fields).required(),
    };
};

template <>
struct quoll::codec::Record<quoll::model::MultipartBody> {
    using T = quoll::model::MultipartBody;
    static constexpr std::string_view name = "RequestBody::Multipart";
    static constexpr std::string_view tag = "multipart";
    static constexpr auto fields = std::tuple {
        field("fields", &T::fields).required(),
    };
};

template <>
struct quoll::codec::Record<quoll::model::FileBody> {
    using T = quoll::model::FileBody;
    static constexpr std::string_view name = "RequestBody::File";
    static constexpr std::string_view tag = "file";
    // "content_type" is read on a raw body only; here it is an unknown key.
    static constexpr auto fields = std::tuple {
        field("path", &T::path).required(),
        field("contentType", &T::content_type),
    };
};

template <>
struct quoll::codec::Record<quoll::model::GraphQlBody> {
    using T = quoll::model::GraphQlBody;
    static constexpr std::string_view name = "RequestBody::GraphQl";
    static constexpr std::string_view tag = "graphql";
    static constexpr std::array<std::string_view, 1> tag_aliases { "graphQl" };
    static constexpr auto fields = std::tuple {
        field("query", &T::query),
        field("variables", &T::variables),
    };
};

template <>
struct quoll::codec::Union<quoll::model::RequestBody> {
    static constexpr std::string_view name = "RequestBody";
    static constexpr std::string_view tag_key = "kind";
};
QUOLL_CODEC_DECLARE(quoll::model::RequestBody);
