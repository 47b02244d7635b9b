/*
 * Turns a ClientError into the text a user reads. `describe` has the error and its causes reduced
 * to one Kind, takes host and port from the URL that failed, and words that Kind for that place.
 * The joined cause texts follow after a blank line, so detail lost in the classification stays
 * visible. Nothing here keeps state between calls.
 */
#include "engine/http/network_errors.h"

#include "url/url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quoll::net_error {

namespace {

enum class Kind {
    TimeOut,
    Dns,
    Refused,
    Reset,
    UntrustedCertificate,
    ExpiredCertificate,
    WrongHost,
    ClientCertificate,
    OtherTls,
    Connect,
    Other,
};

// Both parts come from one URL; `host` can be set while `host_port` is empty, when no port is
// known.
struct Place {
    std::string host;      // empty when unknown
    std::string host_port; // empty when unknown
};

}

std::string DnsLookupFailed::message() const
{
    return "could not resolve " + host + ": " + source.text;
}

// The three alerts in the first group are the server's answer to our side of the handshake, while
// the certificate kinds below them concern the server's own certificate. Every case must yield a
// kind, because `classify` dereferences the result unchecked.
static std::optional<Kind> kind_of_tls(TlsKind tls)
{
    switch (tls) {
    case TlsKind::AlertBadCertificate:
    case TlsKind::AlertUnknownCa:
    case TlsKind::AlertCertificateRequired:
        return Kind::ClientCertificate;
    case TlsKind::CertificateExpired:
        return Kind::ExpiredCertificate;
    case TlsKind::UnknownIssuer:
    case TlsKind::BadSignature:
        return Kind::UntrustedCertificate;
    case TlsKind::NotValidForName:
        return Kind::WrongHost;
    case TlsKind::OtherAlert:
    case TlsKind::OtherCertificate:
    case TlsKind::Other:
        return Kind::OtherTls;
    }
    std::unreachable();
}

static std::optional<Kind> kind_of_io(IoKind io)
{
    switch (io) {
    case IoKind::ConnectionRefused:
        return Kind::Refused;
    case IoKind::ConnectionReset:
    case IoKind::ConnectionAborted:
        return Kind::Reset;
    case IoKind::TimedOut:
        return Kind::TimeOut;
    case IoKind::Other:
        // No kind of its own: `classify` then goes on to the next cause, so an Other followed by a
        // ConnectionReset still ends as Reset.
        return std::nullopt;
    }
    std::unreachable();
}

static bool has_dns_failure(const ClientError& error)
{
    for (const auto& cause : error.causes)
        if (std::holds_alternative<DnsLookupFailed>(cause))
            return true;
    return false;
}

// The rules are tried in a fixed order and the first that matches decides;
// a TLS error anywhere in the chain outranks the I/O error that carries it.
static Kind classify(const ClientError& error)
{
    if (error.kind == ClientError::Kind::Timeout)
        return Kind::TimeOut;
    // Asked before the I/O causes are looked at, and the lookup's own I/O error stays nested in
    // `source`, so a lookup that timed out is reported as Dns and not as TimeOut.
    if (has_dns_failure(error))
        return Kind::Dns;
    // A separate pass over the whole chain; merged with the I/O loop below, an outer
    // ConnectionReset would hide the TLS error that lies deeper.
    for (const auto& cause : error.causes)
        if (const auto* tls = std::get_if<TlsError>(&cause))
            return *kind_of_tls(tls->kind);
    for (const auto& cause : error.causes) {
        const auto* io = std::get_if<IoError>(&cause);
        if (!io)
            continue;
        if (auto kind = kind_of_io(io->kind))
            return *kind;
    }
    if (error.kind == ClientError::Kind::Connect)
        return Kind::Connect;
    return Kind::Other;
}

// Gives an empty Place when there is no URL, it doesn't parse or it has no host. An https URL for
// host h without a port number gives "h" and "h:443"; a port number in the URL wins over the
// default.
static Place place_of(const std::optional<std::string>& url_text)
{
    if (!url_text)
        return {};
    auto url = url::Url::parse(*url_text);
    if (!url)
        return {};
    std::string host = url::serialize_host(url->host_record());
    if (host.empty())
        return {};
    std::optional<uint16_t> port = url->port_number();
    if (!port) {
        // Only the two schemes the client speaks have a default port here.
        if (url->scheme() == "http")
            port = 80;
        else if (url->scheme() == "https")
            port = 443;
    }
    if (!port)
        return { host, {} };
    return { host, host + ":" + std::to_string(*port) };
}

static std::string label_of(Kind kind)
{
    switch (kind) {
    case Kind::TimeOut:
        return "Timed out";
    case Kind::Dns:
        return "Host not found";
    case Kind::Refused:
        return "Connection refused";
    case Kind::Reset:
        return "Connection reset";
    case Kind::UntrustedCertificate:
        return "Untrusted certificate";
    case Kind::ExpiredCertificate:
        return "Expired certificate";
    case Kind::WrongHost:
        return "Certificate is for a different host";
    case Kind::ClientCertificate:
        return "Client certificate required";
    case Kind::OtherTls:
        return "TLS handshake failed";
    case Kind::Connect:
        return "Could not connect";
    case Kind::Other:
        return "Request failed";
    }
    std::unreachable();
}

static std::string headline_of(Kind kind, const Place& place)
{
    switch (kind) {
    case Kind::TimeOut:
        return "the server didn't answer within the request's timeout";
    case Kind::Dns:
        return place.host + " could not be resolved";
    case Kind::Refused:
        return "nothing is accepting connections on " + place.host_port;
    case Kind::Reset:
        return place.host_port + " closed the connection";
    case Kind::UntrustedCertificate:
        return place.host + "'s certificate isn't signed by a trusted authority";
    case Kind::ExpiredCertificate:
        return place.host + "'s certificate has expired";
    case Kind::WrongHost:
        return "the certificate " + place.host_port + " presented doesn't cover " + place.host;
    case Kind::ClientCertificate:
        return place.host_port + " rejected the handshake: it wants a client certificate";
    // The label already says what failed, so the headline adds the place alone, as in "TLS
    // handshake failed: h:443".
    case Kind::OtherTls:
    case Kind::Connect:
    case Kind::Other:
        return place.host_port;
    }
    std::unreachable();
}

// Drops a text equal to the last one appended, since wrapping errors often repeat the text of
// their cause. Only neighbours are compared: "a", "a", "b", "a" becomes "a: b: a". An empty text
// leaves `previous` alone, so "a", "", "a" gives just "a".
static void append_link(std::string& chain, std::string& previous, const std::string& text)
{
    if (text.empty() || text == previous)
        return;
    if (!chain.empty())
        chain += ": ";
    chain += text;
    previous = text;
}

static std::string cause_chain(const ClientError& error)
{
    std::string chain;
    std::string previous;
    append_link(chain, previous, error.text);
    for (const auto& cause : error.causes) {
        if (const auto* text = std::get_if<std::string>(&cause)) {
            append_link(chain, previous, *text);
        } else if (const auto* io = std::get_if<IoError>(&cause)) {
            append_link(chain, previous, io->text);
        } else if (const auto* tls = std::get_if<TlsError>(&cause)) {
            append_link(chain, previous, tls->text);
        } else if (const auto* dns = std::get_if<DnsLookupFailed>(&cause)) {
            // The lookup's source counts as a link of its own after the message that already
            // quotes it: host h with source text x reads "could not resolve h: x: x". A following
            // cause with that same text x is then dropped as a repeat.
            append_link(chain, previous, dns->message());
            append_link(chain, previous, dns->source.text);
        }
    }
    return chain;
}

std::string describe(const ClientError& error)
{
    Kind kind = classify(error);
    std::string headline = headline_of(kind, place_of(error.url));
    std::string first_line = label_of(kind);
    // Only a kind whose headline is the place alone can come out empty: an
    // error without a URL has no place to name, so the label stands alone.
    if (!headline.empty())
        first_line += ": " + headline;
    return first_line + "\n\n" + cause_chain(error);
}

}
