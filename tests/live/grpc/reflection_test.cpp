// Channels and server reflection against @grpc/grpc-js with @grpc/reflection.

#include "grpc_peer.h"
#include "live/grpc/channel.h"
#include "live/grpc/reflection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace quoll::live_grpc {
namespace {

using test::GrpcServer;

// Checks how targets are completed to URIs, how TLS settings become a client identity, and what
// reflection lists or reports over plain text, TLS and mutual TLS. Tests that need a server start
// their own process in the mode under test, pass its target to reflect, and compare the service
// names gathered here or the error text. A successful reflect registers a schema, which the test
// drops by its id when done. Certificate cases take their paths from a generated set of keys and
// certificates that has to outlive the servers and calls reading them.
std::vector<std::string> service_names(const GrpcSchema& schema)
{
    std::vector<std::string> names;
    for (const auto& service : schema.services)
        names.push_back(service.name);
    return names;
}

// Compared as a vector, so the order counts as well as the names, and an extra service such as
// reflection itself would fail the comparison.
const std::vector<std::string> SERVED = { "routeguide.RouteGuide", "quoll.probe.Probe", "quoll.probe.Shapes" };

TEST(GrpcChannel, TargetsAreCompletedByTheirTlsSettings)
{
    model::TlsConfig none;
    model::TlsConfig ca { .ca_cert_path = "/ca.pem" };
    model::TlsConfig client { .client_cert_path = "/c.pem" };
    // A key path, a password and skipped verification do not choose https by themselves; in the
    // cases below only a CA or a client certificate path does.
    model::TlsConfig key_only { .client_key_path = "/k.pem", .client_cert_password = "x", .insecure_skip_verify = true };
    struct Case {
        std::string target;
        model::TlsConfig tls;
        std::string uri;
    };
    const Case cases[] = {
        { "localhost:50051", none, "http://localhost:50051" },
        { "  localhost:50051 \t", none, "http://localhost:50051" },
        { "localhost:50051", ca, "https://localhost:50051" },
        { "localhost:50051", client, "https://localhost:50051" },
        { "localhost:50051", key_only, "http://localhost:50051" },
        { "http://localhost:50051", ca, "http://localhost:50051" },
        { "https://localhost:50051", none, "https://localhost:50051" },
        { "HTTPS://localhost:50051", none, "http://HTTPS://localhost:50051" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(normalize_uri(c.target, c.tls), c.uri);
    }
}

TEST(GrpcChannel, ClientIdentitiesComeFromPemFilesOrPkcs12Bundles)
{
    auto pki = test::make_pki();
    auto p = [&](const char* name) { return pki.path(name).string(); };
    struct Case {
        std::string name;
        model::TlsConfig tls;
        std::string error; // empty: an identity with a certificate and a key
    };
    // The file extension, in either case, marks a PKCS#12 bundle; otherwise the certificate is PEM
    // and needs a key path. That need is checked before any file is read, which is why the absent
    // certificate reports the missing key and not an io error.
    const Case cases[] = {
        { "PEM pair", { .client_cert_path = p("client.pem"), .client_key_path = p("client.key") }, "" },
        { "PKCS#12", { .client_cert_path = p("client.P12"), .client_cert_password = "secret" }, "" },
        { "PKCS#12 in legacy form, upper-case extension",
            { .client_cert_path = p("client-legacy.pfx"), .client_cert_password = "secret" }, "" },
        { "wrong password", { .client_cert_path = p("client.P12"), .client_cert_password = "wrong" },
            "TLS error: TLS configuration error: incorrect PKCS#12 password" },
        { "PEM without key path, missing file", { .client_cert_path = p("absent.pem") },
            "TLS error: mTLS requires a client key (PEM)" },
        { "unreadable key", { .client_cert_path = p("client.pem"), .client_key_path = p("absent.key") },
            "io error: No such file or directory (os error 2)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto identity = load_client_identity(c.tls);
        if (!c.error.empty()) {
            ASSERT_FALSE(identity.has_value());
            EXPECT_EQ(identity.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(identity.has_value()) << identity.error().message();
        // There are two layers: the outer one tells whether loading worked, the inner one whether
        // an identity was configured at all.
        ASSERT_TRUE(identity->has_value());
        // Bundles are turned into PEM too, so the same check serves both forms.
        EXPECT_TRUE((*identity)->certificate_pem.starts_with("-----BEGIN CERTIFICATE-----"));
        // Only the tail of the header is matched, because the words before it differ between key
        // formats.
        EXPECT_NE((*identity)->key_pem.find("PRIVATE KEY-----"), std::string::npos);
    }
    // Empty settings are no error; they simply give no identity.
    EXPECT_FALSE(load_client_identity({}).value().has_value());
}

// The library's own lines about a failed TLS handshake stay off standard
// error: the failure is the call's error.
TEST(GrpcChannel, ATlsFailureWritesNothingToStandardError)
{
    test::GrpcServer server(test::GrpcServer::Reflection::None);
    test::TempFolder folder("quoll-grpc-stderr");
    auto captured = folder.write("stderr", "");
    // Text already buffered must reach the real standard error before the descriptor is
    // redirected, or it would land in the captured file.
    std::fflush(stderr);
    int saved = ::dup(STDERR_FILENO);
    // No O_CREAT is needed because the folder has just written the empty file.
    int file = ::open(captured.c_str(), O_WRONLY | O_TRUNC);
    ::dup2(file, STDERR_FILENO);
    // The server speaks plain text, so an https target makes the handshake fail. Nothing between
    // the redirection and its undoing may return early, so the assertions wait until standard
    // error is restored.
    auto channel = build_channel("https://" + server.target(), {});
    // Flushes into the captured file while it is still the target; later, the text would escape
    // the check.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    ASSERT_FALSE(channel);
    EXPECT_EQ(test::read_file_text(captured), "");
}

TEST(GrpcReflection, ListsServicesWithoutTheReflectionServices)
{
    GrpcServer server;
    auto schema = reflect(server.target(), {});
    ASSERT_TRUE(schema.has_value()) << schema.error().message();
    EXPECT_EQ(service_names(*schema), SERVED);
    // Indexing is sound here only because the names and their order were compared first.
    const auto& get_feature = schema->services[0].methods[0];
    EXPECT_EQ(get_feature.full_path, "/routeguide.RouteGuide/GetFeature");
    EXPECT_EQ(get_feature.request_template, "{\n  \"latitude\": 0,\n  \"longitude\": 0\n}");
    drop_schema(schema->schema_id);
}

TEST(GrpcReflection, FallsBackToV1AlphaOnlyWhenV1IsUnimplemented)
{
    // This server answers v1alpha alone, so a complete listing shows that the second attempt was
    // made.
    GrpcServer server(GrpcServer::Reflection::V1AlphaOnly);
    auto schema = reflect(server.target(), {});
    ASSERT_TRUE(schema.has_value()) << schema.error().message();
    EXPECT_EQ(service_names(*schema), SERVED);
    drop_schema(schema->schema_id);
}

TEST(GrpcReflection, FailuresHaveTheirFixedTexts)
{
    GrpcServer without(GrpcServer::Reflection::None);
    auto none = reflect(without.target(), {});
    ASSERT_FALSE(none.has_value());
    // The text for the user names both versions that were tried and points to loading files as the
    // way out.
    EXPECT_EQ(none.error().message(),
        "reflection failed: server does not implement gRPC reflection (tried v1 and v1alpha) — use Load .proto");

    auto unreachable = reflect("127.0.0.1:" + std::to_string(test::free_port()), {});
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(unreachable.error().message(), "connection failed: transport error");

    // The blank in the host makes the URI invalid. Only the start of the message is compared, as a
    // parser's detail follows it.
    auto invalid = reflect("exa mple:1", {});
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().message().rfind("invalid target URI: ", 0), 0u) << invalid.error().message();
}

TEST(GrpcReflection, TlsTrustsTheSystemRootsAndAGivenCaWithEveryClientIdentityForm)
{
    auto pki = test::make_pki();
    auto p = [&](const char* name) { return pki.path(name).string(); };
    GrpcServer tls_server(GrpcServer::Reflection::Both, &pki);
    // Requiring client certificates hands the server the CA file as an extra argument, against
    // which it checks them.
    GrpcServer mtls_server(GrpcServer::Reflection::Both, &pki, GrpcServer::ClientAuth::Required);
    struct Case {
        std::string name;
        // Held by reference, so the cases share the two running servers, which must outlive the
        // array.
        const GrpcServer& server;
        model::TlsConfig tls;
        std::string error; // empty: the services are listed
    };
    // The generated CA is not among the system roots, so leaving it out fails the connection. An
    // unreadable CA file and a readable one holding only a key fail differently: the first as an
    // io error, the second as a TLS error.
    const Case cases[] = {
        { "CA file", tls_server, { .ca_cert_path = p("ca.pem") }, "" },
        { "system roots only", tls_server, {}, "connection failed: transport error" },
        { "unreadable CA file", tls_server, { .ca_cert_path = p("absent.pem") },
            "io error: No such file or directory (os error 2)" },
        { "CA file without certificates", tls_server, { .ca_cert_path = p("client.key") }, "TLS error: transport error" },
        { "client certificate required but missing", mtls_server, { .ca_cert_path = p("ca.pem") },
            "connection failed: transport error" },
        { "PEM identity", mtls_server,
            { .ca_cert_path = p("ca.pem"), .client_cert_path = p("client.pem"), .client_key_path = p("client.key") },
            "" },
        { "PKCS#12 identity", mtls_server,
            { .ca_cert_path = p("ca.pem"), .client_cert_path = p("client.P12"), .client_cert_password = "secret" }, "" },
        { "PKCS#12 wrong password", mtls_server,
            { .ca_cert_path = p("ca.pem"), .client_cert_path = p("client.P12"), .client_cert_password = "nope" },
            "TLS error: TLS configuration error: incorrect PKCS#12 password" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The https scheme comes from the settings when the target has none.
        std::string target = c.tls.ca_cert_path.empty() ? "https://" + c.server.target() : c.server.target();
        auto schema = reflect(target, c.tls);
        if (!c.error.empty()) {
            ASSERT_FALSE(schema.has_value());
            EXPECT_EQ(schema.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(schema.has_value()) << schema.error().message();
        EXPECT_EQ(service_names(*schema), SERVED);
        // Each successful case registers a schema of its own, so it is dropped inside the loop.
        drop_schema(schema->schema_id);
    }
}

}
}
