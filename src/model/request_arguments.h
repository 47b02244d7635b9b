#pragma once

// Readers of the request-model arguments of user-interface commands. Each
// takes the call's JSON argument object and the command's name and yields
// the record, or the command's whole error text:
//   invalid args `spec` for command `execute_request`: command execute_request missing required key spec
//   invalid args `tls` for command `ws_connect`: invalid type: string "x", expected struct TlsConfig
// The command's body must not run on an error.

#include "model/oauth2.h"
#include "model/request.h"
#include "model/tls.h"

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace quoll::model {

// The argument `spec` of execute_request, render_request, sse_connect.
[[nodiscard]] std::expected<HttpRequestSpec, std::string> read_spec_argument(const nlohmann::json& arguments, std::string_view command);

// The argument `tls` of resolve_tls, ws_connect, grpc_reflect, grpc_invoke.
[[nodiscard]] std::expected<TlsConfig, std::string> read_tls_argument(const nlohmann::json& arguments, std::string_view command);

// The argument `config` of oauth_get_token and oauth_refresh.
[[nodiscard]] std::expected<OAuth2Config, std::string> read_oauth2_config_argument(const nlohmann::json& arguments, std::string_view command);

}
