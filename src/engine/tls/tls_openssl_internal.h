#pragma once

// OpenSSL glue shared by the TLS files of the engine.

#include <openssl/types.h>
#include <openssl/x509.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quoll::tls {

struct PemBlock {
    std::string label;
    std::string der;
};

// The earliest error of OpenSSL's thread-local queue as text; the queue is emptied.
[[nodiscard]] std::string take_openssl_error();

// Every PEM block of `text` in order; the error is the PEM reader's text.
[[nodiscard]] std::expected<std::vector<PemBlock>, std::string> read_pem_blocks(std::string_view text);

// A PEM block with 64-character base64 lines and CR LF line ends.
[[nodiscard]] std::string write_pem_block(std::string_view label, std::string_view der);

// Certificates of every certificate block, in order; the error is the reader's text.
[[nodiscard]] std::expected<std::vector<std::shared_ptr<X509>>, std::string> read_certificates(std::string_view pem);

// The first private key of the text; the error is the reader's text (also when none).
[[nodiscard]] std::expected<std::shared_ptr<EVP_PKEY>, std::string> read_first_private_key(std::string_view pem);

[[nodiscard]] std::expected<std::string, std::error_code> read_file(const std::string& path);

// Every certificate of a bundle of trusted roots, in order; blocks that do
// not decode are skipped without a word, as the system's roots are not ours
// to judge. The caller owns the list and its certificates (null only when
// memory runs out).
[[nodiscard]] STACK_OF(X509) * read_root_bundle(std::string_view bundle);

// The system's root certificates: OpenSSL's default bundle (SSL_CERT_FILE
// when set), read on first use and kept, unchanged, for the whole process;
// a missing bundle gives none. Safe to read from any thread; callers copy
// the list, never change it.
[[nodiscard]] const STACK_OF(X509) * system_roots();

// Loads the "legacy" provider beside the default one, once per process, so
// archives protected with RC2 or 3DES still open.
void load_legacy_provider();

}
