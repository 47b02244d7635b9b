/*
 * Opens a gRPC channel and hands it over only once it is connected. build_channel merges in
 * registered TLS settings, completes the target into a URI, and lets the URI's scheme choose
 * between insecure and TLS credentials. tls_credentials gathers the roots and the optional client
 * identity and checks that they parse before the library gets them. wait_until_ready then drives
 * the channel through its first connection attempt. Each step that fails ends the build with a
 * GrpcError, whose code tells bad files, bad TLS material, a bad target and a failed connection
 * apart.
 */
#include "live/grpc/channel.h"

#include "engine/tls/host_certs.h"
#include "engine/tls/tls_config.h"
#include "live/ca_file.h"
#include "url/url.h"
#include "util/ascii.h"
#include "util/atomic_file.h"
#include "util/os_error.h"
#include "util/white_space.h"

#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace quoll::live_grpc {

// Certificate, key and bundle files are small; a larger one is not what it claims to be.
constexpr std::uintmax_t MAX_TLS_FILE_BYTES = 16 * 1024 * 1024;
// How often a connection wait looks at its stop flag.
constexpr auto STOP_CHECK_INTERVAL = std::chrono::milliseconds(100);
// The library's short name for every transport failure; the cause is not shown.
constexpr std::string_view TRANSPORT_ERROR = "transport error";

std::string normalize_uri(std::string_view target, const model::TlsConfig& tls)
{
    auto trimmed = white_space::trim(target);
    if (trimmed.starts_with("http://") || trimmed.starts_with("https://"))
        return std::string(trimmed);
    bool secure = !tls.ca_cert_path.empty() || !tls.client_cert_path.empty();
    return (secure ? "https://" : "http://") + std::string(trimmed);
}

// Turns a read failure into an Io error carrying the system's text, which callers pass on
// unchanged.
static std::expected<std::string, GrpcError> read_whole(const std::string& path)
{
    std::string contents;
    if (auto error = util::read_regular_file(path, MAX_TLS_FILE_BYTES, contents))
        return std::unexpected(GrpcError { GrpcError::Code::Io, util::os_error_text(error) });
    return contents;
}

static bool is_pkcs12_path(const std::string& path)
{
    std::string lower = ascii::lowered(path);
    return lower.ends_with(".p12") || lower.ends_with(".pfx");
}

struct PemBlock {
    std::string label;
    std::string text; // the whole block, BEGIN and END lines included
};

// RFC 7468 textual encoding: blocks between "-----BEGIN L-----" and
// "-----END L-----"; text between blocks is ignored.
static std::expected<std::vector<PemBlock>, std::string> split_pem(std::string_view text)
{
    constexpr std::string_view BEGIN = "-----BEGIN ";
    constexpr std::string_view DASHES = "-----";
    std::vector<PemBlock> blocks;
    size_t at = 0;
    while ((at = text.find(BEGIN, at)) != std::string_view::npos) {
        // For "-----BEGIN CERTIFICATE-----" at position 0 the label starts at 11, the length of
        // BEGIN, and the next dashes are found at 22.
        size_t label_end = text.find(DASHES, at + BEGIN.size());
        if (label_end == std::string_view::npos)
            return std::unexpected("malformed PEM header");
        std::string label(text.substr(at + BEGIN.size(), label_end - at - BEGIN.size()));
        // The END line must repeat the same label, so another kind of block cannot close this one.
        std::string end_line = "-----END " + label + "-----";
        size_t end = text.find(end_line, label_end);
        if (end == std::string_view::npos)
            return std::unexpected("no END line for PEM block " + label);
        end += end_line.size();
        // The added newline keeps blocks on separate lines when their texts are joined.
        blocks.push_back({ label, std::string(text.substr(at, end - at)) + "\n" });
        at = end;
    }
    return blocks;
}

static std::expected<ClientIdentity, GrpcError> identity_from_pkcs12(const model::TlsConfig& tls)
{
    auto archive = read_whole(tls.client_cert_path);
    if (!archive)
        return std::unexpected(archive.error());
    auto pem = tls::pkcs12_to_pem(*archive, tls.client_cert_password);
    if (!pem)
        return std::unexpected(GrpcError { GrpcError::Code::Tls, pem.error().message() });
    auto blocks = split_pem(*pem);
    if (!blocks)
        return std::unexpected(GrpcError { GrpcError::Code::Tls, blocks.error() });
    ClientIdentity identity;
    // The substring test takes "RSA PRIVATE KEY" as well as "PRIVATE KEY", while a certificate's
    // label must match exactly; other blocks are dropped. Appending keeps the certificates in the
    // order the conversion gave them.
    for (const auto& block : *blocks) {
        if (block.label.find("PRIVATE KEY") != std::string::npos)
            identity.key_pem += block.text;
        else if (block.label == "CERTIFICATE")
            identity.certificate_pem += block.text;
    }
    if (identity.certificate_pem.empty() || identity.key_pem.empty())
        return std::unexpected(GrpcError { GrpcError::Code::Tls, "PKCS#12 bundle missing a cert or key" });
    return identity;
}

// An empty optional is a success: no identity was asked for. PEM files are returned as read;
// tls_credentials is what checks that they parse.
std::expected<std::optional<ClientIdentity>, GrpcError> load_client_identity(const model::TlsConfig& tls)
{
    if (tls.client_cert_path.empty())
        return std::nullopt;
    if (is_pkcs12_path(tls.client_cert_path)) {
        auto identity = identity_from_pkcs12(tls);
        if (!identity)
            return std::unexpected(identity.error());
        return std::move(*identity);
    }
    // Checked before either file is read, so a missing key path is reported as Tls even when the
    // certificate cannot be read.
    if (tls.client_key_path.empty())
        return std::unexpected(GrpcError { GrpcError::Code::Tls, "mTLS requires a client key (PEM)" });
    auto certificate = read_whole(tls.client_cert_path);
    if (!certificate)
        return std::unexpected(certificate.error());
    auto key = read_whole(tls.client_key_path);
    if (!key)
        return std::unexpected(key.error());
    return ClientIdentity { std::move(*certificate), std::move(*key) };
}

// The system's trusted roots as one PEM text; empty when there is no bundle.
static std::string system_roots()
{
    std::string roots;
    // The first path that can be read wins; the two bundles are never merged.
    for (const char* path : { X509_get_default_cert_file(), "/etc/ssl/certs/ca-certificates.crt" }) {
        if (util::read_regular_file(path, MAX_TLS_FILE_BYTES, roots))
            continue;
        // tls_credentials appends the user's CA text directly, and its BEGIN line must start on a
        // line of its own.
        if (!roots.empty() && roots.back() != '\n')
            roots += '\n';
        return roots;
    }
    return "";
}

static bool has_private_key(const std::string& pem)
{
    // The BIO reads straight from `pem` without copying it, so `pem` must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    return key != nullptr;
}

static std::expected<std::shared_ptr<::grpc::ChannelCredentials>, GrpcError> tls_credentials(
    const model::TlsConfig& tls)
{
    ::grpc::SslCredentialsOptions options;
    // Roots given to the library replace its own, so the system's come first.
    options.pem_root_certs = system_roots();
    if (!tls.ca_cert_path.empty()) {
        auto extra = read_whole(tls.ca_cert_path);
        if (!extra)
            return std::unexpected(extra.error());
        // Checked here so that a bad CA file is reported as Tls at once instead of as a failed
        // connection later.
        if (!live::holds_certificate(*extra))
            return std::unexpected(GrpcError { GrpcError::Code::Tls, std::string(TRANSPORT_ERROR) });
        options.pem_root_certs += *extra;
    }
    auto identity = load_client_identity(tls);
    if (!identity)
        return std::unexpected(identity.error());
    if (*identity) {
        if (!live::holds_certificate((*identity)->certificate_pem) || !has_private_key((*identity)->key_pem))
            return std::unexpected(GrpcError { GrpcError::Code::Tls, std::string(TRANSPORT_ERROR) });
        options.pem_cert_chain = std::move((*identity)->certificate_pem);
        options.pem_private_key = std::move((*identity)->key_pem);
    }
    // With empty roots the library would fall back to its own defaults, so the channel is refused
    // instead.
    if (options.pem_root_certs.empty())
        return std::unexpected(GrpcError { GrpcError::Code::Tls, std::string(TRANSPORT_ERROR) });
    return ::grpc::SslCredentials(options);
}

// Waits for the first connection attempt to succeed or fail, for a stop
// or for the connect limit.
static bool wait_until_ready(::grpc::Channel& channel, const std::stop_token& stop)
{
    auto deadline = std::chrono::steady_clock::now() + CONNECT_LIMIT;
    // A new channel is idle and does not connect by itself; passing true asks it to start.
    auto state = channel.GetState(true);
    while (true) {
        switch (state) {
        case GRPC_CHANNEL_READY:
            return true;
        // The library would retry after a transient failure; here the first one is final.
        case GRPC_CHANNEL_TRANSIENT_FAILURE:
        case GRPC_CHANNEL_SHUTDOWN:
            return false;
        case GRPC_CHANNEL_IDLE:
        case GRPC_CHANNEL_CONNECTING:
            break;
        }
        // Tested after the state, so a channel that is already up counts as connected even if a
        // stop has arrived.
        if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline)
            return false;
        if (state == GRPC_CHANNEL_IDLE)
            channel.GetState(true);
        // Returns as soon as the channel's state differs from `state`, or after 100 ms, so a stop
        // or the deadline is noticed within about one interval.
        channel.WaitForStateChange(state, std::chrono::system_clock::now() + STOP_CHECK_INTERVAL);
        state = channel.GetState(false);
    }
}

// The library writes its own lines about failed handshakes to standard
// error; the failure already reaches the user as the call's error, and the
// terminal of the window's process is no place for them.
static void silence_library_log()
{
    static std::once_flag silenced;
    std::call_once(silenced, [] { gpr_set_log_function([](gpr_log_func_args*) { }); });
}

std::expected<std::shared_ptr<::grpc::Channel>, GrpcError> build_channel(std::string_view target,
    const model::TlsConfig& given, std::stop_token stop)
{
    silence_library_log();
    // Must come before normalize_uri: a registered CA or client certificate can turn a target
    // without a scheme into https.
    auto tls = certs::or_registered(given, target);
    auto uri = normalize_uri(target, tls);
    auto parsed = url::Url::parse(uri);
    if (!parsed)
        return std::unexpected(GrpcError { GrpcError::Code::InvalidTarget, parsed.error().message() });
    auto port = parsed->port_number() ? parsed->port_number() : url::default_port(parsed->scheme());
    std::string authority = parsed->hostname() + ":" + std::to_string(port.value_or(0));

    std::shared_ptr<::grpc::ChannelCredentials> credentials = ::grpc::InsecureChannelCredentials();
    // The completed URI decides, not the TLS settings: https without any files still gets TLS with
    // the system's roots.
    if (uri.starts_with("https://")) {
        auto secure = tls_credentials(tls);
        if (!secure)
            return std::unexpected(secure.error());
        credentials = std::move(*secure);
    }

    ::grpc::ChannelArguments arguments;
    // The calls check the size of what they receive themselves.
    arguments.SetMaxReceiveMessageSize(-1);
    // Every channel makes its own connection instead of sharing one from the
    // process-wide pool with other channels to the same server.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    auto channel = ::grpc::CreateCustomChannel(authority, credentials, arguments);
    if (!wait_until_ready(*channel, stop))
        return std::unexpected(GrpcError { GrpcError::Code::Connection, std::string(TRANSPORT_ERROR) });
    return channel;
}

}
