#include "store/secrets/request_secrets.h"

#include "codec/codec.h"

namespace quoll::store {

std::expected<RequestSecrets, codec::ReadError> parse_request_secrets(std::string_view yaml_text)
{
    return codec::from_yaml<RequestSecrets>(yaml_text);
}

}

QUOLL_CODEC_DEFINE(quoll::store::RequestSecrets);
