/*
 * Turns TLS settings into OpenSSL state along two separate paths. For the HTTP client, `apply`
 * reads the files and `apply_pem` parses them into an `HttpTls`, which `install` later attaches to
 * a context. For other connections, `client_config` builds a context of its own, and
 * `prepare_connection` then sets the host name on each connection before its handshake. Both paths
 * load the client certificate through `use_identity`, but the first checks servers in a callback
 * and the second through the context's own store.
 */
#include "engine/tls/tls_config.h"

#include "engine/tls/tls_openssl_internal.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace quoll::tls {

using engine::EngineError;

// The password and its reference are not looked at, since neither names a certificate or key.
// `insecure_skip_verify` alone makes the settings non-empty, which is enough for `or_registered`
// to keep them instead of looking up the host's entry.
bool is_empty(const model::TlsConfig& tls)
{
    return tls.ca_cert_path.empty() && tls.client_cert_path.empty() && tls.client_key_path.empty()
        && tls.client_key_pem.empty() && tls.client_key_pem_ref.empty() && !tls.insecure_skip_verify;
}

// The HTTP client's refusal of a CA bundle or an identity, as its own error.
static EngineError builder_refusal(std::string what, std::string reader_text)
{
    // The specific reason goes into the causes, for example "invalid client identity: no
    // certificate found", under the general text "builder error".
    return EngineError::network_failure({ .kind = net_error::ClientError::Kind::Other,
        .text = "builder error",
        .causes = { std::move(what) + ": " + std::move(reader_text) } });
}

std::expected<HttpTls, EngineError> apply_pem(HttpTls builder, std::optional<std::string_view> ca_bundle,
    std::optional<std::string_view> identity)
{
    if (ca_bundle) {
        auto roots = read_certificates(*ca_bundle);
        if (!roots)
            return std::unexpected(builder_refusal("invalid CA certificate bundle", roots.error()));
        // Roots are added to those the builder already holds, whereas an identity further down
        // replaces the earlier one.
        builder.extra_roots.insert(builder.extra_roots.end(), roots->begin(), roots->end());
    }
    if (identity) {
        auto chain = read_certificates(*identity);
        if (!chain)
            return std::unexpected(builder_refusal("invalid client identity", chain.error()));
        // A text without certificates can parse without error, so this must come before `front()`
        // is called below.
        if (chain->empty())
            return std::unexpected(builder_refusal("invalid client identity", "no certificate found"));
        auto key = read_first_private_key(*identity);
        if (!key)
            return std::unexpected(builder_refusal("invalid client identity", key.error()));
        // The first certificate has to be the one that belongs to the key; those after it are sent
        // along as its chain.
        if (X509_check_private_key(chain->front().get(), key->get()) != 1)
            return std::unexpected(builder_refusal("invalid client identity", take_openssl_error()));
        builder.client_chain = std::move(*chain);
        builder.client_key = std::move(*key);
    }
    return builder;
}

std::expected<HttpTls, EngineError> apply(HttpTls builder, const model::TlsConfig& tls)
{
    std::optional<std::string> bundle;
    if (!tls.ca_cert_path.empty()) {
        auto read = read_file(tls.ca_cert_path);
        if (!read)
            return std::unexpected(EngineError::file(tls.ca_cert_path, read.error()));
        bundle = std::move(*read);
    }
    auto identity = identity_pem(tls);
    if (!identity)
        return std::unexpected(identity.error());
    // Both texts are passed as views, so `bundle` and `identity` must stay alive until the call
    // returns.
    auto applied = apply_pem(std::move(builder), bundle, *identity);
    if (!applied)
        return std::unexpected(applied.error());
    // The flag is only ever raised here: a builder that already accepts invalid certificates keeps
    // doing so.
    if (tls.insecure_skip_verify)
        applied->accept_invalid_certs = true;
    return applied;
}

static bool use_identity(SSL_CTX* context, const std::vector<std::shared_ptr<X509>>& chain, EVP_PKEY* key)
{
    // The chain must not be empty, which the callers check. The certificate is set first because
    // OpenSSL attaches chain certificates to the current one.
    if (SSL_CTX_use_certificate(context, chain.front().get()) != 1)
        return false;
    SSL_CTX_clear_chain_certs(context);
    // Index 0 is already set, so of three certificates, 1 and 2 are added. Each "add1" call takes
    // its own reference, leaving the caller's pointers valid.
    for (size_t i = 1; i < chain.size(); ++i)
        if (SSL_CTX_add1_chain_cert(context, chain[i].get()) != 1)
            return false;
    return SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
}

// Checks the server's chain against the system's roots and this client's
// extra roots. The roots are given to this one check as its trusted list:
// the process-wide roots are never changed, so one request's extra roots
// reach no other request, and no connection parses the system bundle again.
static int verify_against_roots(X509_STORE_CTX* check, void* user)
{
    const auto& settings = *static_cast<const HttpTls*>(user);
    const STACK_OF(X509)* system = system_roots();
    // A shallow copy: the system list outlives every connection and the
    // settings outlive their client's handshakes, so nothing is counted up.
    auto free_list = [](STACK_OF(X509) * list) { sk_X509_free(list); };
    std::unique_ptr<STACK_OF(X509), decltype(free_list)> trusted(
        system ? sk_X509_dup(system) : sk_X509_new_null(), free_list);
    bool copied = trusted != nullptr;
    for (size_t i = 0; copied && i < settings.extra_roots.size(); ++i)
        copied = sk_X509_push(trusted.get(), settings.extra_roots[i].get()) > 0;
    if (!copied) {
        // Without an error code set here, the failed handshake would not report running out of
        // memory as its reason.
        X509_STORE_CTX_set_error(check, X509_V_ERR_OUT_OF_MEM);
        return 0;
    }
    // A "set0" call takes no ownership, so `trusted` must live until the verification is over.
    X509_STORE_CTX_set0_trusted_stack(check, trusted.get());
    int verified = X509_verify_cert(check);
    // The list is freed below; the check must not keep pointing at it.
    X509_STORE_CTX_set0_trusted_stack(check, nullptr);
    return verified;
}

bool install(const HttpTls& settings, SSL_CTX* context)
{
    // OpenSSL keeps this bare address and hands it to the callback at each handshake, so
    // `settings` must neither move nor be destroyed while the context is in use. The cast only
    // fits the `void*` parameter; the callback reads it as const again.
    SSL_CTX_set_cert_verify_callback(context, verify_against_roots, const_cast<HttpTls*>(&settings));
    if (settings.client_key && !settings.client_chain.empty())
        return use_identity(context, settings.client_chain, settings.client_key.get());
    return true;
}

static std::expected<void, EngineError> add_ca_file(SSL_CTX* context, const std::string& path)
{
    auto bundle = read_file(path);
    if (!bundle)
        return std::unexpected(EngineError::file(path, bundle.error()));
    auto roots = read_certificates(*bundle);
    if (!roots)
        return std::unexpected(EngineError::tls(path + ": " + roots.error()));
    // The store belongs to the context and is not freed here. Adding a root takes a reference of
    // its own, so the parsed list may go at the end.
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (const auto& root : *roots)
        if (X509_STORE_add_cert(store, root.get()) != 1)
            return std::unexpected(EngineError::tls(take_openssl_error()));
    return {};
}

static std::expected<void, EngineError> add_identity(SSL_CTX* context, const std::string& pem)
{
    auto chain = read_certificates(pem);
    if (!chain)
        return std::unexpected(EngineError::tls("client certificate: " + chain.error()));
    auto key = read_first_private_key(pem);
    if (!key)
        return std::unexpected(EngineError::tls("client key: " + key.error()));
    // The empty test comes first because `use_identity` reads the first certificate
    // unconditionally.
    if (chain->empty() || !use_identity(context, *chain, key->get()))
        return std::unexpected(EngineError::tls(take_openssl_error()));
    return {};
}

std::expected<std::optional<ClientConfig>, EngineError> client_config(const model::TlsConfig& tls)
{
    // An empty optional is a success: it tells the caller that these settings ask for nothing
    // special.
    if (is_empty(tls))
        return std::optional<ClientConfig> {};
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context)
        return std::unexpected(EngineError::tls(take_openssl_error()));
    // `verify_peer` travels with the context because `prepare_connection` needs it to decide
    // whether to check the host name.
    ClientConfig config { context, !tls.insecure_skip_verify };

    // In this branch the CA file is not even opened, so a wrong path to it raises no error here.
    if (tls.insecure_skip_verify) {
        // The certificate is not checked at all; the handshake's signatures
        // still are, by the protocol itself.
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    } else {
        // System roots that fail to load are skipped without a word.
        SSL_CTX_set_default_verify_paths(context.get());
        // OpenSSL queues errors per thread; one left over from the system roots could otherwise be
        // reported as the cause of a later failure.
        ERR_clear_error();
        if (!tls.ca_cert_path.empty()) {
            auto added = add_ca_file(context.get(), tls.ca_cert_path);
            if (!added)
                return std::unexpected(added.error());
        }
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    }

    auto identity = identity_pem(tls);
    if (!identity)
        return std::unexpected(identity.error());
    // The outer value says whether reading worked, the inner one whether there is an identity at
    // all. One is presented even when the server's certificate is not checked.
    if (*identity) {
        auto added = add_identity(context.get(), **identity);
        if (!added)
            return std::unexpected(added.error());
    }
    return std::optional<ClientConfig>(std::move(config));
}

static bool is_ip_literal(const std::string& host)
{
    // Sized for an IPv6 address of 16 bytes, which also holds the 4 bytes of an IPv4 one.
    unsigned char buffer[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool prepare_connection(const ClientConfig& config, SSL* connection, std::string_view host_text)
{
    std::string host(host_text);
    // "[::1]" becomes "::1", the form that `inet_pton` and the address check below accept.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    bool ip = is_ip_literal(host);
    // RFC 6066 §3: SNI carries host names only, never address literals.
    if (!ip && SSL_set_tlsext_host_name(connection, host.c_str()) != 1)
        return false;
    // The server name is already set at this point, so it is sent even when nothing is verified.
    if (!config.verify_peer)
        return true;
    X509_VERIFY_PARAM* param = SSL_get0_param(connection);
    // An address is compared with the certificate's IP entries, not with its host names.
    if (ip)
        return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

}
