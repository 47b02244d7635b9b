#pragma once

// The error of every OAuth 2.0 operation: the grants, the token request, the
// loopback listener and token storage. Outside the engine it travels only as
// its display text (`message()`), serialised as a JSON string.

#include "engine/http/network_errors.h"
#include "store/secrets/secret_error.h"

#include <string>
#include <system_error>

namespace quoll::oauth {

struct OAuthError {
    enum class Code {
        Config,   // text: what is missing or wrong in the settings
        Http,     // network: the HTTP client's failure to deliver the token request
        Endpoint, // text: what the token endpoint answered
        Flow,     // text: how the authorization-code flow went wrong
        Io,       // io: the system's error on a listener connection
        Storage,  // storage: the secret store's failure
    };

    Code code = Code::Config;
    std::string text;
    net_error::ClientError network;
    std::error_code io;
    secrets::SecretError storage { secrets::SecretError::Code::Vault, {} };

    static OAuthError config(std::string text);
    static OAuthError http(net_error::ClientError error);
    static OAuthError endpoint(std::string text);
    static OAuthError flow(std::string text);
    static OAuthError io_failure(std::error_code error);
    static OAuthError storage_failure(secrets::SecretError error);

    [[nodiscard]] std::string message() const;
    // The form in which the error crosses the bridge: a JSON string holding `message()`.
    [[nodiscard]] std::string to_json() const;
};

}
