/*
 * Binds each reader to one argument key and one record type, leaving lookup, decoding and error
 * text to the shared codec reader.
 */
#include "model/request_arguments.h"

#include "codec/arguments.h"

namespace quoll::model {

std::expected<HttpRequestSpec, std::string> read_spec_argument(const nlohmann::json& arguments, std::string_view command)
{
    return codec::read_argument<HttpRequestSpec>(arguments, "spec", command);
}

std::expected<TlsConfig, std::string> read_tls_argument(const nlohmann::json& arguments, std::string_view command)
{
    return codec::read_argument<TlsConfig>(arguments, "tls", command);
}

std::expected<OAuth2Config, std::string> read_oauth2_config_argument(const nlohmann::json& arguments, std::string_view command)
{
    // The key is `config`, unlike the type-named keys above, and must match what callers send.
    return codec::read_argument<OAuth2Config>(arguments, "config", command);
}

}
