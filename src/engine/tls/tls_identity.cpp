/*
 * Builds the client's identity for mutual TLS as one PEM text, certificate chain first and private
 * key after it. identity_pem picks the source by the certificate path: a PKCS#12 archive goes
 * through pkcs12_to_pem, which yields both halves, while the file at another path is joined as it
 * stands to a key from the settings or from a second file. Such a key passes checked_key_text,
 * which hands encrypted PKCS#8 keys to decrypt_key_pem. The same password setting serves the
 * archive and the key.
 */
#include "engine/tls/tls_config.h"

#include "engine/tls/tls_openssl_internal.h"
#include "util/utf8.h"
#include "util/ascii.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>

namespace quoll::tls {

using engine::EngineError;

static constexpr std::string_view BOTH_REQUIRED = "mTLS requires both a client certificate and a private key";

// Strips ASCII whitespace from both ends. The result is a view into the caller's text and lives no
// longer than that text.
static std::string_view trim_whitespace(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The name alone decides, not the content: "Client.P12" is lowered to "client.p12" and matches,
// "client.pem" does not.
static bool is_pkcs12_path(std::string_view path)
{
    std::string lowered = ascii::lowered(path);
    return lowered.ends_with(".p12") || lowered.ends_with(".pfx");
}

static std::string der_of_certificate(X509* certificate)
{
    // A null pointer makes i2d_X509 allocate the buffer itself, so it has to be released with
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return {};
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

static std::string der_of_pkcs8(const PKCS8_PRIV_KEY_INFO* info)
{
    unsigned char* der = nullptr;
    int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    if (length <= 0)
        return {};
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// An empty password may have been written as an empty text or as no text at
// all (PKCS#12 tells the two apart); both are tried, as OpenSSL's tools do.
static std::optional<const char*> mac_password(PKCS12* archive, const std::string& password)
{
    if (PKCS12_verify_mac(archive, password.c_str(), -1))
        return password.c_str();
    // Here the result holds a null pointer, meaning "no password at all"; that is a success,
    // unlike the empty optional below, so callers must test the optional and not the pointer.
    if (password.empty() && PKCS12_verify_mac(archive, nullptr, 0))
        return nullptr;
    return std::nullopt;
}

std::expected<std::string, EngineError> pkcs12_to_pem(std::string_view archive, std::string_view password)
{
    // The providers must be in place before the MAC check and the decryption below, which look up
    // their algorithms there.
    load_legacy_provider();
    // take_openssl_error reports the earliest queued error, so leftovers of earlier calls would
    // otherwise be blamed on this archive.
    ERR_clear_error();
    const auto* bytes = reinterpret_cast<const unsigned char*>(archive.data());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        d2i_PKCS12(nullptr, &bytes, static_cast<long>(archive.size())), &PKCS12_free);
    if (!p12)
        return std::unexpected(EngineError::tls("invalid PKCS#12 file: " + take_openssl_error()));

    std::string pass(password);
    const char* parse_password = pass.c_str();
    // Checking the MAC first lets a wrong password be told apart from a damaged archive. An
    // archive without a MAC goes straight to PKCS12_parse with the password as given.
    if (PKCS12_mac_present(p12.get())) {
        auto verified = mac_password(p12.get(), pass);
        if (!verified) {
            ERR_clear_error();
            return std::unexpected(EngineError::tls("incorrect PKCS#12 password"));
        }
        // May point into `pass`, which therefore has to stay alive and unchanged until
        // PKCS12_parse is done.
        parse_password = *verified;
    }

    EVP_PKEY* raw_key = nullptr;
    X509* raw_certificate = nullptr;
    // Must start null: PKCS12_parse appends to a stack it is given.
    STACK_OF(X509)* raw_others = nullptr;
    if (!PKCS12_parse(p12.get(), parse_password, &raw_key, &raw_certificate, &raw_others))
        return std::unexpected(EngineError::tls("invalid PKCS#12 file: " + take_openssl_error()));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw_key, &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(raw_certificate, &X509_free);
    auto free_stack = [](STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); };
    std::unique_ptr<STACK_OF(X509), decltype(free_stack)> others(raw_others, free_stack);

    if (!key)
        return std::unexpected(EngineError::tls("no private key in PKCS#12"));
    std::string pem;
    // The certificate that belongs to the key goes first, since users of the identity expect the
    // leaf at the head of the chain.
    if (certificate)
        pem += write_pem_block("CERTIFICATE", der_of_certificate(certificate.get()));
    for (int i = 0; others && i < sk_X509_num(others.get()); ++i)
        pem += write_pem_block("CERTIFICATE", der_of_certificate(sk_X509_value(others.get(), i)));
    // Has to come before the key is appended, as only then does empty text mean that no
    // certificate was written.
    if (pem.empty())
        return std::unexpected(EngineError::tls("no certificate in PKCS#12"));

    // PKCS#8 wraps every key type under the one label "PRIVATE KEY", so the label need not depend
    // on the algorithm.
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        EVP_PKEY2PKCS8(key.get()), &PKCS8_PRIV_KEY_INFO_free);
    if (!info)
        return std::unexpected(EngineError::tls("invalid PKCS#12 file: " + take_openssl_error()));
    pem += write_pem_block("PRIVATE KEY", der_of_pkcs8(info.get()));
    return pem;
}

std::expected<std::string, EngineError> decrypt_key_pem(std::string_view key_text, std::string_view password)
{
    auto blocks = read_pem_blocks(key_text);
    if (!blocks)
        return std::unexpected(EngineError::tls("client key: " + blocks.error()));
    std::string pass(password);
    std::string out;
    for (const auto& block : *blocks) {
        if (block.label != "ENCRYPTED PRIVATE KEY") {
            out += write_pem_block(block.label, block.der);
            continue;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.der.data());
        std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> encrypted(
            d2i_X509_SIG(nullptr, &bytes, static_cast<long>(block.der.size())), &X509_SIG_free);
        if (!encrypted)
            return std::unexpected(EngineError::tls("client key: " + take_openssl_error()));
        // The password is passed with its length. A failure here is reported as a wrong password,
        // while a block that did not parse above carries OpenSSL's own text.
        std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
            PKCS8_decrypt(encrypted.get(), pass.c_str(), static_cast<int>(pass.size())), &PKCS8_PRIV_KEY_INFO_free);
        if (!info) {
            ERR_clear_error();
            return std::unexpected(EngineError::tls("incorrect client key password"));
        }
        out += write_pem_block("PRIVATE KEY", der_of_pkcs8(info.get()));
    }
    return out;
}

// The key text is examined before the certificate file is opened, so a
// missing key is reported first.
static std::expected<std::string, EngineError> checked_key_text(std::string key, const model::TlsConfig& tls)
{
    // Key bytes that are not UTF-8 (DER) pass unchanged; the consumer's parser judges them.
    if (!utf8::is_valid(key))
        return key;
    // This encryption is marked in a header, not in the block's label, so the label search below
    // would let such a key through as a plain one.
    if (key.find("Proc-Type: 4,ENCRYPTED") != std::string::npos)
        return std::unexpected(EngineError::tls(
            "this client key uses OpenSSL's legacy PEM encryption, which isn't supported. Convert it with: "
            "openssl pkcs8 -topk8 -in key.pem -out key-pkcs8.pem"));
    if (key.find("ENCRYPTED PRIVATE KEY") == std::string::npos)
        return key;
    // Refused before any attempt, so the user is asked for a password instead of being told that
    // an empty one is wrong.
    if (tls.client_cert_password.empty())
        return std::unexpected(EngineError::tls("this client key is encrypted — enter its password"));
    return decrypt_key_pem(key, tls.client_cert_password);
}

std::expected<std::optional<std::string>, EngineError> identity_pem(const model::TlsConfig& tls)
{
    // Key text of nothing but whitespace counts as absent.
    std::string_view key_pem = trim_whitespace(tls.client_key_pem);
    if (tls.client_cert_path.empty()) {
        // No certificate and no key means no identity, which is not an error; a key alone is
        // refused. A leftover password changes neither outcome.
        if (tls.client_key_path.empty() && key_pem.empty())
            return std::optional<std::string> {};
        return std::unexpected(EngineError::tls(std::string(BOTH_REQUIRED)));
    }
    // An archive brings its own key, so the key text and key path are not looked at on this
    // branch.
    if (is_pkcs12_path(tls.client_cert_path)) {
        auto archive = read_file(tls.client_cert_path);
        if (!archive)
            return std::unexpected(EngineError::file(tls.client_cert_path, archive.error()));
        auto pem = pkcs12_to_pem(*archive, tls.client_cert_password);
        if (!pem)
            return std::unexpected(pem.error());
        return std::optional<std::string>(std::move(*pem));
    }

    std::string key;
    // Key text wins over a key path: with both set, the key file is not opened.
    if (!key_pem.empty()) {
        key = std::string(key_pem);
    } else if (!tls.client_key_path.empty()) {
        auto bytes = read_file(tls.client_key_path);
        if (!bytes)
            return std::unexpected(EngineError::file(tls.client_key_path, bytes.error()));
        key = std::move(*bytes);
    } else {
        return std::unexpected(EngineError::tls(std::string(BOTH_REQUIRED)));
    }
    auto checked = checked_key_text(std::move(key), tls);
    if (!checked)
        return std::unexpected(checked.error());

    auto certificate = read_file(tls.client_cert_path);
    if (!certificate)
        return std::unexpected(EngineError::file(tls.client_cert_path, certificate.error()));
    // The newline keeps the blocks apart when the certificate file lacks a final one; otherwise
    // "-----END CERTIFICATE-----" and the key's BEGIN line would share a line and not be read as
    // PEM.
    return std::optional<std::string>(*certificate + "\n" + *checked);
}

}
