#pragma once

// A request's TlsConfig turned into the TLS settings of outgoing
// connections: for the engine's HTTP client (`apply`) and for connections
// the HTTP client does not make (`client_config`). By the time settings get
// here their variables and secret references are resolved; nothing here
// reads the secret store, and every file is read anew on every call so a
// renewed certificate takes effect with the next request.

#include "engine/engine_error.h"
#include "model/tls.h"

#include <openssl/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::tls {

// Empty settings: no path, key text or key reference, and verification on.
// The passwords do not count: settings holding only a password are empty.
[[nodiscard]] bool is_empty(const model::TlsConfig& tls);

// The client's certificate chain followed by its private key, as PEM text;
// nothing when no client certificate is configured at all.
[[nodiscard]] std::expected<std::optional<std::string>, engine::EngineError> identity_pem(
    const model::TlsConfig& tls);

// The archive's certificate chain and private key (PKCS#8) as PEM blocks.
[[nodiscard]] std::expected<std::string, engine::EngineError> pkcs12_to_pem(std::string_view archive,
    std::string_view password);

// The key text with every "ENCRYPTED PRIVATE KEY" block decrypted (PKCS#5)
// and rewritten as "PRIVATE KEY"; other blocks are written again as they are.
[[nodiscard]] std::expected<std::string, engine::EngineError> decrypt_key_pem(std::string_view key_text,
    std::string_view password);

// What the engine's HTTP client needs for its TLS: roots added to the
// system's, an optional client identity, and the insecure switch.
struct HttpTls {
    std::vector<std::shared_ptr<X509>> extra_roots;
    std::vector<std::shared_ptr<X509>> client_chain; // leaf first
    std::shared_ptr<EVP_PKEY> client_key;
    bool accept_invalid_certs = false;
};

// Configures `builder` from `tls`. A CA bundle or identity that does not
// parse is the Network variant; unreadable files are File; this module's own
// refusals are Tls. Empty settings give the builder back unchanged. The CA
// file is read and the identity built even with verification off.
[[nodiscard]] std::expected<HttpTls, engine::EngineError> apply(HttpTls builder, const model::TlsConfig& tls);

// `apply` for texts already read: a bundle of extra roots and a client
// identity (its certificate chain, leaf first, then its key), each as PEM;
// either may be absent. Refusals are the Network variant, as in `apply`.
[[nodiscard]] std::expected<HttpTls, engine::EngineError> apply_pem(HttpTls builder,
    std::optional<std::string_view> ca_bundle, std::optional<std::string_view> identity);

// Puts `settings` on a connection's SSL_CTX: the client identity, and a
// check of the server's chain against the system's roots (parsed once per
// process) plus `extra_roots`, for this connection only. The HTTP client
// should load no roots of its own; they would not be consulted. `settings`
// must outlive the connection's handshakes. False when OpenSSL refuses the
// identity.
[[nodiscard]] bool install(const HttpTls& settings, SSL_CTX* context);

// A complete TLS client configuration for a connection the HTTP client does
// not make (WebSocket). With verification on, each connection must be bound
// to its host with `prepare_connection` so the name is checked.
struct ClientConfig {
    std::shared_ptr<SSL_CTX> context;
    bool verify_peer = true;
};

// Nothing when the settings are empty, so the caller keeps its own default.
// With `insecureSkipVerify` the CA file is ignored (an unreadable one is no
// error) and the server's certificate is not checked; handshake signatures
// still are.
[[nodiscard]] std::expected<std::optional<ClientConfig>, engine::EngineError> client_config(
    const model::TlsConfig& tls);

// Sets SNI (for a host name) and, with verification on, the name the server
// certificate must cover. False when OpenSSL refuses the name.
[[nodiscard]] bool prepare_connection(const ClientConfig& config, SSL* connection, std::string_view host);

}
