#pragma once

// The part of a request file that holds secrets, read without the rest of the
// request: the tree scan reads it beside the request's summary, so that a
// request whose other fields do not parse still has its references found.

#include "codec/node.h"
#include "codec/read_error.h"
#include "codec/record.h"
#include "model/auth.h"
#include "model/tls.h"
#include "store/files/variable.h"

#include <expected>
#include <string_view>

namespace quoll::store {

struct RequestSecrets {
    Variables variables;
    model::Auth auth = model::NoAuth {};
    model::TlsConfig tls;

    bool operator==(const RequestSecrets&) const = default;
};

// The text must hold exactly one YAML document; a document without content
// reads as all defaults, keys other than these three are skipped, and a key
// given twice fails with "duplicate field `{}`".
[[nodiscard]] std::expected<RequestSecrets, codec::ReadError> parse_request_secrets(std::string_view yaml_text);
// The same from the document already parsed, for a reader that takes other
// records from it too.
[[nodiscard]] std::expected<RequestSecrets, codec::ReadError> request_secrets_from(const codec::Node& document);

}

template <>
struct quoll::codec::Record<quoll::store::RequestSecrets> {
    using T = quoll::store::RequestSecrets;
    static constexpr std::string_view name = "RequestSecrets";
    static constexpr auto fields = std::tuple {
        field("variables", &T::variables),
        field("auth", &T::auth),
        field("tls", &T::tls),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::RequestSecrets);
