/*
 * Turns a failed libcurl transfer into a ClientError: a kind, a general text and an ordered list
 * of causes. Time-outs, failed lookups and failed connects are told apart by code alone; then come
 * the TLS codes, then other failures whose error text points to TLS, and last a plain report of
 * that text. The TLS reason is sought in alert wording first and in OpenSSL's verify result
 * second.
 */
#include "engine/http/curl_error.h"

#include "url/url.h"

#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>

namespace quoll::engine {

using net_error::ClientError;
using net_error::IoKind;
using net_error::TlsKind;

static IoKind io_kind_of(long os_errno)
{
    switch (os_errno) {
    case ECONNREFUSED:
        return IoKind::ConnectionRefused;
    // Writing to a connection the peer has closed gives EPIPE, so it counts as a reset too.
    case ECONNRESET:
    case EPIPE:
        return IoKind::ConnectionReset;
    case ECONNABORTED:
        return IoKind::ConnectionAborted;
    case ETIMEDOUT:
        return IoKind::TimedOut;
    default:
        return IoKind::Other;
    }
}

static bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// OpenSSL's reason texts for the alerts a server sends (RFC 8446 §6.2) and
// libcurl's own texts for a name its host check refused.
static TlsKind tls_kind_of(const CurlFailure& failure)
{
    std::string_view detail = failure.detail;
    if (contains(detail, "alert bad certificate"))
        return TlsKind::AlertBadCertificate;
    if (contains(detail, "alert unknown ca"))
        return TlsKind::AlertUnknownCa;
    if (contains(detail, "alert certificate required"))
        return TlsKind::AlertCertificateRequired;
    // Has to follow the three named alerts, which it would otherwise swallow; "tlsv1 alert
    // protocol version", for one, ends here.
    if (contains(detail, " alert "))
        return TlsKind::OtherAlert;
    // Without an alert, the result of OpenSSL's own check of the server's certificate decides;
    // X509_V_OK falls through to the tests below.
    switch (failure.verify_result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return TlsKind::CertificateExpired;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return TlsKind::UnknownIssuer;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return TlsKind::BadSignature;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TlsKind::NotValidForName;
    default:
        break;
    }
    // libcurl compares the host name itself, so the chain may have verified and only the wording
    // tells.
    if (contains(detail, "does not match target host name") || contains(detail, "subject name matches target host"))
        return TlsKind::NotValidForName;
    // A revoked certificate, for one, has no case above and ends here.
    if (failure.code == CURLE_PEER_FAILED_VERIFICATION)
        return TlsKind::OtherCertificate;
    return TlsKind::Other;
}

static bool is_tls_code(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return true;
    default:
        return false;
    }
}

// An error while reading or writing whose text shows it came from TLS.
static bool mentions_tls(std::string_view detail)
{
    return contains(detail, "SSL") || contains(detail, "TLS") || contains(detail, " alert ");
}

static std::string host_of(const std::optional<std::string>& url_text)
{
    // A missing or unparsable URL gives an empty host, so the lookup error can still be built.
    if (!url_text)
        return {};
    auto url = url::Url::parse(*url_text);
    return url ? url::serialize_host(url->host_record()) : std::string();
}

ClientError client_error_from_curl(const CurlFailure& failure)
{
    ClientError error;
    error.text = curl_easy_strerror(failure.code);
    error.url = failure.url;
    // Copied at once because strerror may reuse its buffer. With errno 0 it stays empty, which the
    // tests below take as no OS error to add.
    std::string os_text = failure.os_errno != 0 ? std::strerror(static_cast<int>(failure.os_errno)) : "";
    IoKind io_kind = io_kind_of(failure.os_errno);

    // Comes before the TLS tests, so a time-out reported as "SSL connection timeout" stays a
    // Timeout.
    switch (failure.code) {
    case CURLE_OPERATION_TIMEDOUT:
        error.kind = ClientError::Kind::Timeout;
        error.causes.push_back(failure.detail);
        return error;
    case CURLE_COULDNT_RESOLVE_HOST:
        error.kind = ClientError::Kind::Connect;
        error.causes.push_back(net_error::DnsLookupFailed { host_of(failure.url),
            { IoKind::Other, failure.detail.empty() ? error.text : failure.detail } });
        return error;
    case CURLE_COULDNT_CONNECT:
        error.kind = ClientError::Kind::Connect;
        error.causes.push_back(failure.detail);
        if (!os_text.empty())
            error.causes.push_back(net_error::IoError { io_kind, os_text });
        return error;
    default:
        break;
    }
    if (is_tls_code(failure.code)) {
        error.kind = ClientError::Kind::Connect;
        error.causes.push_back(net_error::TlsError { tls_kind_of(failure), failure.detail });
        return error;
    }
    if (mentions_tls(failure.detail)) {
        // A TLS failure met while reading or writing arrives as an I/O error
        // that carries it.
        error.causes.push_back(net_error::IoError { io_kind, os_text });
        // For example, CURLE_RECV_ERROR with "alert certificate required" and errno 0 gives an
        // IoError of kind Other with empty text, then a TlsError of kind AlertCertificateRequired.
        error.causes.push_back(net_error::TlsError { tls_kind_of(failure), failure.detail });
        return error;
    }
    error.causes.push_back(failure.detail);
    if (!os_text.empty())
        error.causes.push_back(net_error::IoError { io_kind, os_text });
    return error;
}

ClientError client_error_of(std::string text, std::string cause, std::optional<std::string> url)
{
    return { .kind = ClientError::Kind::Other, .text = std::move(text), .url = std::move(url),
        .causes = { std::move(cause) } };
}

}
