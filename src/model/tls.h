#pragma once

// The TLS client settings of one request or connection. Its compact JSON is
// part of a request's fingerprint, so the omissions below are fixed: the PEM
// key and the two references only when not empty, everything else always.

#include "codec/record.h"

#include <string>

namespace quoll::model {

struct TlsConfig {
    std::string ca_cert_path;     // extra trusted roots (PEM), beside the system's
    std::string client_cert_path; // ".p12"/".pfx" (any case): a PKCS#12 bundle; else PEM
    std::string client_key_path;
    std::string client_key_pem; // used instead of the key path when not blank
    std::string client_key_pem_ref;
    std::string client_cert_password;
    std::string client_cert_password_ref;
    bool insecure_skip_verify = false;
    // Never read or written: set when a request goes out without the user's
    // vault, so that substitution empties vault-held keys and passwords
    // instead of fetching them. Copies keep it.
    bool withhold_vault_secrets = false;

    bool operator==(const TlsConfig&) const = default;
};

}

template <>
struct quoll::codec::Record<quoll::model::TlsConfig> {
    using T = quoll::model::TlsConfig;
    static constexpr std::string_view name = "TlsConfig";
    static constexpr auto fields = std::tuple {
        field("caCertPath", &T::ca_cert_path),
        field("clientCertPath", &T::client_cert_path),
        field("clientKeyPath", &T::client_key_path),
        field("clientKeyPem", &T::client_key_pem).omit_when(if_empty),
        field("clientKeyPemRef", &T::client_key_pem_ref).omit_when(if_empty),
        field("clientCertPassword", &T::client_cert_password),
        field("clientCertPasswordRef", &T::client_cert_password_ref).omit_when(if_empty),
        field("insecureSkipVerify", &T::insecure_skip_verify),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::TlsConfig);
