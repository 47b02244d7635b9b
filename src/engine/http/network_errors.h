#pragma once

// The HTTP client's failure as a value, and the plain-words text a user sees
// for it. The client (http_client.h) fills a ClientError from what libcurl
// reports; `describe` is the only reader of its parts.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quoll::net_error {

// The kinds of operating-system I/O failure the description tells apart.
enum class IoKind {
    ConnectionRefused,
    ConnectionReset,
    ConnectionAborted,
    TimedOut,
    Other,
};

struct IoError {
    IoKind kind = IoKind::Other;
    std::string text;
};

// TLS failures, named after the RFC 8446 alerts and the certificate checks.
enum class TlsKind {
    AlertBadCertificate,
    AlertUnknownCa,
    AlertCertificateRequired,
    OtherAlert,
    CertificateExpired,
    UnknownIssuer,
    BadSignature,
    NotValidForName,
    OtherCertificate,
    Other,
};

struct TlsError {
    TlsKind kind = TlsKind::Other;
    std::string text;
};

// A name lookup that failed. Its cause is `source`, so a chain that holds it
// continues into the lookup's own I/O error.
struct DnsLookupFailed {
    std::string host;
    IoError source;

    [[nodiscard]] std::string message() const; // "could not resolve {host}: {source}"
};

// One link of a cause chain: a bare message or one of the typed errors.
using Cause = std::variant<std::string, IoError, TlsError, DnsLookupFailed>;

// What the HTTP client reports when it fails to deliver a request.
struct ClientError {
    enum class Kind {
        Timeout, // the request's own time-out elapsed
        Connect, // no connection could be set up
        Other,
    };

    Kind kind = Kind::Other;
    std::string text;               // the error's own display text
    std::optional<std::string> url; // the URL being requested when it failed (the last redirect target)
    std::vector<Cause> causes;      // outermost first
};

// "{label}: {headline}\n\n{cause chain}", or "{label}\n\n{cause chain}" when
// the kind needs a place and the error carries no URL. Never fails.
[[nodiscard]] std::string describe(const ClientError& error);

}
