#include "live/ca_file.h"

#include "util/atomic_file.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace quoll::live {

// CA bundles are small; a larger file is not what it claims to be, and is
// left to the caller's reading to refuse.
static constexpr std::uintmax_t MAX_CA_FILE_BYTES = 16 * 1024 * 1024;

bool holds_certificate(std::string_view pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> first(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    // A failed search leaves its reason queued; it is no one's error.
    ERR_clear_error();
    return first != nullptr;
}

std::optional<std::string> ca_file_refusal(const std::string& path)
{
    std::string contents;
    if (util::read_regular_file(path, MAX_CA_FILE_BYTES, contents))
        return std::nullopt;
    if (holds_certificate(contents))
        return std::nullopt;
    return path + ": the CA file holds no PEM certificate";
}

}
