/*
 * Reads the secret-bearing part of a request through one record description, from YAML text or
 * from a node the caller has already parsed.
 */
#include "store/secrets/request_secrets.h"

#include "codec/codec.h"

namespace quoll::store {

std::expected<RequestSecrets, codec::ReadError> parse_request_secrets(std::string_view yaml_text)
{
    return codec::from_yaml<RequestSecrets>(yaml_text);
}

std::expected<RequestSecrets, codec::ReadError> request_secrets_from(const codec::Node& document)
{
    return codec::from_node<RequestSecrets>(document);
}

}

QUOLL_CODEC_DEFINE(quoll::store::RequestSecrets);
