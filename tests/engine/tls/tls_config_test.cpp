#include "engine/tls/tls_config.h"

#include "engine/tls/tls_openssl_internal.h"
#include "engine/pki_suite.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace quoll::tls {
namespace {

using Code = engine::EngineError::Code;

class TlsConfigTest : public test::PkiSuite { };

TEST_F(TlsConfigTest, EmptinessIgnoresPasswords)
{
    struct Case {
        const char* name;
        model::TlsConfig tls;
        bool empty;
    };
    const Case cases[] = {
        { "nothing", {}, true },
        { "password only", { .client_cert_password = "pw", .client_cert_password_ref = "r" }, true },
        { "key reference", { .client_key_pem_ref = "ref" }, false },
        { "insecure", { .insecure_skip_verify = true }, false },
        { "ca path", { .ca_cert_path = "/x" }, false },
        { "key text", { .client_key_pem = "k" }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_empty(c.tls), c.empty);
    }
}

TEST_F(TlsConfigTest, IdentityRefusals)
{
    struct Case {
        const char* name;
        model::TlsConfig tls;
        Code code;
        std::string message;
    };
    const std::string both = "TLS configuration error: mTLS requires both a client certificate and a private key";
    const Case cases[] = {
        { "key text without certificate", { .client_key_pem = "-----BEGIN PRIVATE KEY-----" }, Code::Tls, both },
        { "pem certificate without key", { .client_cert_path = path("client.pem") }, Code::Tls, both },
        { "missing key file named before missing certificate",
            { .client_cert_path = path("nope.pem"), .client_key_path = path("nope.key") }, Code::File,
            "failed to read file '" + path("nope.key") + "': No such file or directory" },
        { "legacy encryption even with a password",
            { .client_cert_path = path("client.pem"), .client_key_path = path("client-legacy.key"),
                .client_cert_password = "secret" },
            Code::Tls,
            "TLS configuration error: this client key uses OpenSSL's legacy PEM encryption, which isn't supported. "
            "Convert it with: openssl pkcs8 -topk8 -in key.pem -out key-pkcs8.pem" },
        { "encrypted key without password",
            { .client_cert_path = path("client.pem"), .client_key_path = path("client-enc.key") }, Code::Tls,
            "TLS configuration error: this client key is encrypted — enter its password" },
        { "encrypted key with a wrong password",
            { .client_cert_path = path("client.pem"), .client_key_path = path("client-enc.key"),
                .client_cert_password = "wrong" },
            Code::Tls, "TLS configuration error: incorrect client key password" },
        { "pkcs12 with a wrong password", { .client_cert_path = path("client.P12"), .client_cert_password = "x" },
            Code::Tls, "TLS configuration error: incorrect PKCS#12 password" },
        { "pkcs12 that is no archive", { .client_cert_path = path("not-an-archive.p12") }, Code::Tls, "" },
    };
    std::filesystem::copy_file(s_pki->path("client.pem"), s_pki->path("not-an-archive.p12"),
        std::filesystem::copy_options::overwrite_existing);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = identity_pem(c.tls);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
        if (!c.message.empty())
            EXPECT_EQ(result.error().message(), c.message);
        else
            EXPECT_TRUE(result.error().message().starts_with("TLS configuration error: invalid PKCS#12 file: "))
                << result.error().message();
    }
}

TEST_F(TlsConfigTest, IdentityForms)
{
    std::string certificate = test::read_file_text(path("client.pem"));
    std::string key = test::read_file_text(path("client.key"));

    // The trimmed key text wins over the key file, which is never opened.
    auto from_text = identity_pem({ .client_cert_path = path("client.pem"), .client_key_path = path("missing.key"),
        .client_key_pem = "  \n" + key + "\n\n" });
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
    ASSERT_TRUE(from_text->has_value());
    EXPECT_EQ(**from_text, certificate + "\n" + key.substr(0, key.find_last_not_of("\n") + 1));

    // An encrypted PKCS#8 key comes back decrypted, in CR LF PEM.
    auto decrypted = identity_pem({ .client_cert_path = path("client.pem"), .client_key_path = path("client-enc.key"),
        .client_cert_password = "secret" });
    ASSERT_TRUE(decrypted.has_value()) << decrypted.error().message();
    ASSERT_TRUE(decrypted->has_value());
    EXPECT_NE((*decrypted)->find("\n-----BEGIN PRIVATE KEY-----\r\n"), std::string::npos);
    EXPECT_EQ((*decrypted)->find("ENCRYPTED"), std::string::npos);

    // A DER key is not UTF-8 and passes unchanged.
    auto der = identity_pem({ .client_cert_path = path("client.pem"), .client_key_path = path("client.der") });
    ASSERT_TRUE(der.has_value());
    ASSERT_TRUE(der->has_value());
    EXPECT_EQ(**der, certificate + "\n" + test::read_file_text(path("client.der")));

    // Upper-case .P12 and .PFX are archives; the key fields are ignored.
    for (const char* archive : { "client.P12", "client-legacy.pfx" }) {
        SCOPED_TRACE(archive);
        auto p12 = identity_pem({ .client_cert_path = path(archive), .client_key_path = path("missing.key"),
            .client_cert_password = "secret" });
        ASSERT_TRUE(p12.has_value()) << p12.error().message();
        ASSERT_TRUE(p12->has_value());
        EXPECT_TRUE((*p12)->starts_with("-----BEGIN CERTIFICATE-----\r\n"));
        EXPECT_NE((*p12)->find("-----BEGIN PRIVATE KEY-----\r\n"), std::string::npos);
    }
    auto with_chain = identity_pem({ .client_cert_path = path("client.P12"), .client_cert_password = "secret" });
    ASSERT_TRUE(with_chain.has_value());
    ASSERT_TRUE(with_chain->has_value());
    size_t certificates = 0;
    for (size_t at = 0; (at = (*with_chain)->find("BEGIN CERTIFICATE", at)) != std::string::npos; ++at)
        ++certificates;
    EXPECT_EQ(certificates, 2u); // the client's own, then the CA given with -certfile
}

TEST_F(TlsConfigTest, ApplyAndClientConfigFaces)
{
    auto unchanged = apply({}, {});
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_TRUE(unchanged->extra_roots.empty());
    EXPECT_FALSE(unchanged->client_key);
    EXPECT_FALSE(unchanged->accept_invalid_certs);
    auto none = client_config({});
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    // An unreadable CA file fails the client even when verification is off,
    // and is ignored by the TLS configuration that does not verify.
    model::TlsConfig insecure { .ca_cert_path = path("missing-ca.pem"), .insecure_skip_verify = true };
    auto applied = apply({}, insecure);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().code, Code::File);
    auto config = client_config(insecure);
    ASSERT_TRUE(config.has_value());
    ASSERT_TRUE(config->has_value());
    EXPECT_FALSE((*config)->verify_peer);

    // A CA file without certificates adds nothing and is no error.
    test::write_text(s_pki->path("empty-ca.pem"), "no certificates here\n");
    auto empty_ca = apply({}, { .ca_cert_path = path("empty-ca.pem") });
    ASSERT_TRUE(empty_ca.has_value());
    EXPECT_TRUE(empty_ca->extra_roots.empty());
    EXPECT_TRUE(client_config({ .ca_cert_path = path("empty-ca.pem") }).has_value());

    // A key reference alone is not empty: system roots and no client certificate.
    auto reference_only = client_config({ .client_key_pem_ref = "ref" });
    ASSERT_TRUE(reference_only.has_value());
    ASSERT_TRUE(reference_only->has_value());
    EXPECT_EQ(SSL_CTX_get0_certificate((*reference_only)->context.get()), nullptr);

    auto full = apply({}, { .ca_cert_path = path("ca.pem"), .client_cert_path = path("client.pem"),
                              .client_key_path = path("client.key") });
    ASSERT_TRUE(full.has_value()) << full.error().message();
    EXPECT_EQ(full->extra_roots.size(), 1u);
    EXPECT_EQ(full->client_chain.size(), 1u);
    EXPECT_TRUE(full->client_key);

    // A DER key is refused by the consumers that parse the identity.
    auto der = apply({}, { .client_cert_path = path("client.pem"), .client_key_path = path("client.der") });
    ASSERT_FALSE(der.has_value());
    EXPECT_EQ(der.error().code, Code::Network);
    auto der_config = client_config({ .client_cert_path = path("client.pem"), .client_key_path = path("client.der") });
    ASSERT_FALSE(der_config.has_value());
    EXPECT_EQ(der_config.error().message(), "TLS configuration error: client key: no private key found");

    auto with_identity = client_config({ .ca_cert_path = path("ca.pem"), .client_cert_path = path("client.P12"),
        .client_cert_password = "secret" });
    ASSERT_TRUE(with_identity.has_value()) << with_identity.error().message();
    EXPECT_NE(SSL_CTX_get0_certificate((*with_identity)->context.get()), nullptr);
}

// The subjects of a list of roots, in order; the list is freed.
static std::vector<std::string> subjects_of(STACK_OF(X509) * roots)
{
    std::vector<std::string> subjects;
    for (int i = 0; i < sk_X509_num(roots); ++i) {
        char buffer[256];
        X509_NAME_oneline(X509_get_subject_name(sk_X509_value(roots, i)), buffer, sizeof buffer);
        subjects.emplace_back(buffer);
    }
    sk_X509_pop_free(roots, X509_free);
    return subjects;
}

TEST_F(TlsConfigTest, RootBundleKeepsEveryCertificateThatParses)
{
    std::string ca = test::read_file_text(path("ca.pem"));
    std::string server = test::read_file_text(path("server.pem"));
    std::string damaged_base64 = "-----BEGIN CERTIFICATE-----\n!!!!not base64!!!!\n-----END CERTIFICATE-----\n";
    std::string damaged_der = "-----BEGIN CERTIFICATE-----\nAAAAAAAA\n-----END CERTIFICATE-----\n";
    std::string key = test::read_file_text(path("client.key"));
    struct Case {
        const char* name;
        std::string bundle;
        std::vector<std::string> subjects;
    };
    const Case cases[] = {
        { "two roots in order", server + ca, { "/CN=localhost", "/CN=Quoll Test CA" } },
        { "damaged blocks and keys are skipped", damaged_base64 + ca + key + damaged_der + server,
            { "/CN=Quoll Test CA", "/CN=localhost" } },
        { "a block without its end line ends the bundle", ca + "-----BEGIN CERTIFICATE-----\nAAAA\n",
            { "/CN=Quoll Test CA" } },
        { "nothing", "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        STACK_OF(X509)* roots = read_root_bundle(c.bundle);
        ASSERT_NE(roots, nullptr);
        EXPECT_EQ(subjects_of(roots), c.subjects);
    }
}

TEST_F(TlsConfigTest, SystemRootsAreReadOnceFromTheDefaultBundle)
{
    const STACK_OF(X509)* roots = system_roots();
    ASSERT_NE(roots, nullptr);
    EXPECT_EQ(system_roots(), roots);
    auto bundle = read_file(X509_get_default_cert_file());
    if (!bundle)
        GTEST_SKIP() << "no system bundle at " << X509_get_default_cert_file();
    auto parsed = read_certificates(*bundle);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(static_cast<size_t>(sk_X509_num(roots)), parsed->size());
}

// The verify result of one handshake with the peer on `port`, checked the
// way the HTTP client's connections are.
static long verify_result(int port, const HttpTls& settings)
{
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    EXPECT_TRUE(install(settings, context.get()));
    std::unique_ptr<SSL, decltype(&SSL_free)> connection(SSL_new(context.get()), &SSL_free);
    BIO* socket = BIO_new_connect(("127.0.0.1:" + std::to_string(port)).c_str());
    SSL_set_bio(connection.get(), socket, socket);
    (void)SSL_connect(connection.get());
    return SSL_get_verify_result(connection.get());
}

TEST_F(TlsConfigTest, ExtraRootsTrustOnlyTheirOwnConnections)
{
    int port = test::free_port();
    test::Peer server({ "/usr/bin/openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                          "-cert", path("server.pem"), "-key", path("server.key"), "-www" },
        port);
    auto trusting = apply({}, { .ca_cert_path = path("ca.pem") });
    ASSERT_TRUE(trusting.has_value()) << trusting.error().message();
    HttpTls system_only;
    struct Case {
        const char* name;
        const HttpTls* settings;
        long result;
    };
    // Alternating, so a root left behind by one connection would show in the next.
    const Case cases[] = {
        { "extra root", &*trusting, X509_V_OK },
        { "system roots only", &system_only, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY },
        { "extra root again", &*trusting, X509_V_OK },
        { "system roots only again", &system_only, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify_result(port, *c.settings), c.result);
    }
}

}
}
