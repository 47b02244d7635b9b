/*
 * Checks the text that describe() makes of a failed request. Each table row holds a ClientError
 * and the complete message expected for it: a headline in plain words, a blank line, then the
 * error's own text and its causes joined by colons. The comparison is exact, so a change of
 * wording in describe() needs the same change here.
 */
#include "engine/http/network_errors.h"

#include <gtest/gtest.h>

namespace quoll::net_error {
namespace {

using Kind = ClientError::Kind;

struct DescribeCase {
    const char* name;
    // Filled in the order kind, own text, URL if there is one, and the causes from outermost to
    // innermost.
    ClientError error;
    std::string expected;
};

TEST(NetworkErrorsTest, LabelsHeadlinesAndChains)
{
    // A telling cause outranks the kind, and a TLS cause outranks a connection reset listed before
    // it. Without one, the kind decides: Connect gives "Could not connect", Other gives "Request
    // failed". A port missing from the URL comes from its scheme, 80 for http and 443 for https,
    // though some headlines name the bare host. In the last row the empty cause is dropped and so
    // is "e", which repeats the error's own text, leaving "e: f". The DNS row shows its reason
    // twice because one copy is part of a longer link.
    const DescribeCase cases[] = {
        { "refused on the default http port",
            { Kind::Connect, "Couldn't connect to server", "http://localhost/x",
                { std::string("Failed to connect"), IoError { IoKind::ConnectionRefused, "Connection refused" } } },
            "Connection refused: nothing is accepting connections on localhost:80\n\n"
            "Couldn't connect to server: Failed to connect: Connection refused" },
        { "dns names the bare host and repeats show once",
            { Kind::Connect, "Couldn't resolve host name", "https://nope.invalid:8443/",
                { DnsLookupFailed { "nope.invalid", { IoKind::Other, "Name or service not known" } },
                    std::string("Name or service not known") } },
            "Host not found: nope.invalid could not be resolved\n\n"
            "Couldn't resolve host name: could not resolve nope.invalid: Name or service not known: "
            "Name or service not known" },
        { "wrong host names host:port then the host",
            { Kind::Connect, "SSL peer certificate was not OK", "https://127.0.0.1:9443/",
                { TlsError { TlsKind::NotValidForName, "no alternative certificate subject name" } } },
            "Certificate is for a different host: the certificate 127.0.0.1:9443 presented doesn't cover "
            "127.0.0.1\n\nSSL peer certificate was not OK: no alternative certificate subject name" },
        { "time-out whatever the host",
            { Kind::Timeout, "Timeout was reached", "http://example.test:81/", {} },
            "Timed out: the server didn't answer within the request's timeout\n\nTimeout was reached" },
        { "no url gives the label alone",
            { Kind::Other, "invalid media type", std::nullopt, {} }, "Request failed\n\ninvalid media type" },
        { "tls inside a reset io error is tls",
            { Kind::Other, "Failure when receiving data from the peer", "https://h.test/",
                { IoError { IoKind::ConnectionReset, "reset" },
                    TlsError { TlsKind::AlertCertificateRequired, "alert certificate required" } } },
            "Client certificate required: h.test:443 rejected the handshake: it wants a client certificate\n\n"
            "Failure when receiving data from the peer: reset: alert certificate required" },
        { "expired", { Kind::Connect, "e", "https://h.test/", { TlsError { TlsKind::CertificateExpired, "x" } } },
            "Expired certificate: h.test's certificate has expired\n\ne: x" },
        { "untrusted", { Kind::Connect, "e", "https://h.test/", { TlsError { TlsKind::BadSignature, "x" } } },
            "Untrusted certificate: h.test's certificate isn't signed by a trusted authority\n\ne: x" },
        { "other alert", { Kind::Connect, "e", "https://h.test/", { TlsError { TlsKind::OtherAlert, "x" } } },
            "TLS handshake failed: h.test:443\n\ne: x" },
        { "reset io", { Kind::Other, "e", "http://h.test:8080/", { IoError { IoKind::ConnectionAborted, "x" } } },
            "Connection reset: h.test:8080 closed the connection\n\ne: x" },
        { "other io kinds are passed over",
            { Kind::Connect, "e", "http://h.test/", { IoError { IoKind::Other, "x" } } },
            "Could not connect: h.test:80\n\ne: x" },
        { "io time-out", { Kind::Other, "e", "http://h.test/", { IoError { IoKind::TimedOut, "x" } } },
            "Timed out: the server didn't answer within the request's timeout\n\ne: x" },
        { "empty links are skipped",
            { Kind::Other, "e", "http://[::1]:81/", { std::string(""), std::string("e"), std::string("f") } },
            "Request failed: [::1]:81\n\ne: f" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares headline and chain as one string, so the blank line between them is checked
        // too.
        EXPECT_EQ(describe(c.error), c.expected);
    }
}

}
}
