#include "engine/tls/tls_openssl_internal.h"

#include "util/base64.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quoll::tls {

// RFC 7468 §2: generators wrap base64 lines at exactly 64 characters.
static constexpr size_t PEM_LINE_LENGTH = 64;

std::string take_openssl_error()
{
    unsigned long code = ERR_get_error();
    std::string text;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text = buffer;
    }
    ERR_clear_error();
    return text.empty() ? std::string("unknown OpenSSL error") : text;
}

static std::unique_ptr<BIO, decltype(&BIO_free)> memory_bio(std::string_view text)
{
    return { BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free };
}

std::expected<std::vector<PemBlock>, std::string> read_pem_blocks(std::string_view text)
{
    ERR_clear_error();
    auto bio = memory_bio(text);
    std::vector<PemBlock> blocks;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            // "No start line" at the end of the text just means no more blocks.
            unsigned long error = ERR_peek_last_error();
            if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                return blocks;
            }
            return std::unexpected(take_openssl_error());
        }
        blocks.push_back({ name, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)) });
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
}

std::string write_pem_block(std::string_view label, std::string_view der)
{
    std::string encoded = base64::encode(der);
    std::string out = "-----BEGIN " + std::string(label) + "-----\r\n";
    for (size_t at = 0; at < encoded.size(); at += PEM_LINE_LENGTH)
        out += encoded.substr(at, PEM_LINE_LENGTH) + "\r\n";
    out += "-----END " + std::string(label) + "-----\r\n";
    return out;
}

static bool is_certificate_label(std::string_view label)
{
    return label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE";
}

// The certificate of a certificate block; null (with OpenSSL's error queued)
// when its DER does not decode.
static X509* decode_certificate(const PemBlock& block)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.der.data());
    return block.label == "TRUSTED CERTIFICATE" ? d2i_X509_AUX(nullptr, &bytes, static_cast<long>(block.der.size()))
                                                : d2i_X509(nullptr, &bytes, static_cast<long>(block.der.size()));
}

std::expected<std::vector<std::shared_ptr<X509>>, std::string> read_certificates(std::string_view pem)
{
    auto blocks = read_pem_blocks(pem);
    if (!blocks)
        return std::unexpected(blocks.error());
    std::vector<std::shared_ptr<X509>> certificates;
    for (const auto& block : *blocks) {
        if (!is_certificate_label(block.label))
            continue;
        X509* certificate = decode_certificate(block);
        if (!certificate)
            return std::unexpected(take_openssl_error());
        certificates.emplace_back(certificate, &X509_free);
    }
    return certificates;
}

std::expected<std::shared_ptr<EVP_PKEY>, std::string> read_first_private_key(std::string_view pem)
{
    auto blocks = read_pem_blocks(pem);
    if (!blocks)
        return std::unexpected(blocks.error());
    for (const auto& block : *blocks) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.der.data());
        auto length = static_cast<long>(block.der.size());
        EVP_PKEY* key = nullptr;
        if (block.label == "PRIVATE KEY")
            key = d2i_AutoPrivateKey(nullptr, &bytes, length);
        else if (block.label == "RSA PRIVATE KEY")
            key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &bytes, length);
        else if (block.label == "EC PRIVATE KEY")
            key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &bytes, length);
        else
            continue;
        if (!key)
            return std::unexpected(take_openssl_error());
        return std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
    }
    return std::unexpected(std::string("no private key found"));
}

std::expected<std::string, std::error_code> read_file(const std::string& path)
{
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    std::string bytes;
    char buffer[16384];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, count);
    if (std::ferror(file.get()))
        return std::unexpected(std::error_code(EIO, std::generic_category()));
    return bytes;
}

// OpenSSL's default bundle, or the file SSL_CERT_FILE names, as OpenSSL's
// own default verify paths would choose it.
static std::string system_bundle_path()
{
    const char* chosen = std::getenv(X509_get_default_cert_file_env());
    return chosen && *chosen ? chosen : X509_get_default_cert_file();
}

STACK_OF(X509) * read_root_bundle(std::string_view bundle)
{
    STACK_OF(X509)* roots = sk_X509_new_null();
    if (!roots)
        return nullptr;
    auto bio = memory_bio(bundle);
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        size_t unread = BIO_ctrl_pending(bio.get());
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            unsigned long error = ERR_peek_last_error();
            ERR_clear_error();
            // No further start line: the whole bundle has been read. A
            // failure that consumed nothing would only repeat itself.
            bool at_end = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
            if (at_end || BIO_ctrl_pending(bio.get()) == unread)
                break;
            continue; // the reader resumes after the damaged block's end line
        }
        PemBlock block { name, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)) };
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (!is_certificate_label(block.label))
            continue;
        X509* certificate = decode_certificate(block);
        if (certificate && sk_X509_push(roots, certificate) > 0)
            continue;
        X509_free(certificate);
        ERR_clear_error();
    }
    return roots;
}

// A missing or unreadable bundle gives an empty list: the requests that need
// a system root then fail their check as untrusted, which says what is wrong.
static STACK_OF(X509) * read_system_roots()
{
    auto bundle = read_file(system_bundle_path());
    return read_root_bundle(bundle ? *bundle : std::string());
}

const STACK_OF(X509) * system_roots()
{
    // Parsing the bundle costs tens of milliseconds, which every HTTPS
    // request paid again while each connection loaded its own copy. Built
    // once, never changed and never freed: connections only read it.
    static const STACK_OF(X509)* const roots = read_system_roots();
    return roots;
}

namespace {

// The providers loaded by hand, unloaded again when the process exits so
// that a leak checker sees every allocation returned.
class LoadedProviders {
public:
    LoadedProviders()
    {
        // Loading any provider by hand stops the default one from loading
        // itself, so both are loaded; a missing legacy module is no error.
        m_default = OSSL_PROVIDER_load(nullptr, "default");
        m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        ERR_clear_error();
    }
    LoadedProviders(const LoadedProviders&) = delete;
    LoadedProviders& operator=(const LoadedProviders&) = delete;
    ~LoadedProviders()
    {
        if (m_legacy)
            OSSL_PROVIDER_unload(m_legacy);
        if (m_default)
            OSSL_PROVIDER_unload(m_default);
    }

private:
    OSSL_PROVIDER* m_default = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
};

}

void load_legacy_provider()
{
    // Once per process; the function-local static is built thread-safely and
    // destroyed at exit.
    static LoadedProviders providers;
}

}
