#include "url/host_internal.h"
#include "util/ascii.h"

#include <unicode/uidna.h>

#include <cassert>
#include <climits>
#include <cstdint>
#include <memory>

namespace quoll::url {

// ICU takes lengths as int32_t; a longer host cannot be handed over at all.
static constexpr size_t MAX_IDNA_INPUT_BYTES = INT32_MAX;

// The ACE prefix of RFC 3492 labels; such a label must be punycode-checked
// even when the whole host is ASCII.
static constexpr std::string_view ACE_PREFIX = "xn--";

// UTS #46 errors that the URL Standard switches off: CheckHyphens=false
// ("a-", "-a", "ab--c") and VerifyDnsLength=false (empty labels, labels over
// 63 bytes, names over 253 bytes).
static constexpr uint32_t IGNORED_IDNA_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
    | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
    | UIDNA_ERROR_HYPHEN_3_4;

namespace {

class IdnaCloser {
public:
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

}

// URL Standard, "domain to ASCII": UTS #46 with CheckBidi and CheckJoiners on,
// UseSTD3ASCIIRules and Transitional_Processing off. The ICU object is
// immutable once opened and safe to share between threads; it is opened on
// first use and lives for the process.
static const UIDNA* shared_uts46()
{
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
            | UIDNA_NONTRANSITIONAL_TO_UNICODE;
        std::unique_ptr<UIDNA, IdnaCloser> opened(uidna_openUTS46(options, &status));
        assert(U_SUCCESS(status) && "ICU ships the UTS #46 data it was built with");
        return opened;
    }();
    return idna.get();
}

static bool is_ascii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

static bool has_ace_label(std::string_view domain)
{
    size_t start = 0;
    while (start <= domain.size()) {
        size_t dot = domain.find('.', start);
        size_t end = dot == std::string_view::npos ? domain.size() : dot;
        if (ascii::starts_with_ignoring_case(domain.substr(start, end - start), ACE_PREFIX))
            return true;
        if (dot == std::string_view::npos)
            return false;
        start = dot + 1;
    }
    return false;
}

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain)
{
    auto failure = std::unexpected(UrlError { UrlError::Code::InvalidDomain });
    // URL Standard: with beStrict false, an ASCII domain without "xn--" labels
    // maps to its lower-case form, so ICU is needed only for the rest.
    if (is_ascii(domain) && !has_ace_label(domain))
        return ascii::lowered(domain);
    const UIDNA* idna = shared_uts46();
    if (idna == nullptr || domain.size() > MAX_IDNA_INPUT_BYTES)
        return failure;

    std::string out(domain.size() + 16, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
        out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(length), '\0');
        info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
            out.data(), static_cast<int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status) || (info.errors & ~IGNORED_IDNA_ERRORS) != 0)
        return failure;
    out.resize(static_cast<size_t>(length));
    // URL Standard: an empty result is a failure (a host of only ignored
    // code points such as U+00AD SOFT HYPHEN).
    if (out.empty())
        return failure;
    return out;
}

}
