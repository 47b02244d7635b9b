#pragma once

// The channel under every gRPC exchange (reflection and calls): the target
// the user typed completed into a URI, plain text or TLS, server trust as
// the system's roots plus an optional CA file, an optional client identity
// (PEM files or a PKCS#12 bundle), and one connection of its own, never
// shared with another channel.

#include "live/grpc/grpc_error.h"
#include "model/tls.h"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

namespace grpc {
class Channel;
}

namespace quoll::live_grpc {

// How long a channel may take to connect (TCP, TLS and HTTP/2 set-up). The
// library keeps retrying a silent peer; one that has not answered by then
// is not going to.
inline constexpr auto CONNECT_LIMIT = std::chrono::seconds(30);

// A call takes response messages of up to 4 MiB, the gRPC default; it
// checks the size itself so that a larger one fails with its own status.
constexpr int MAX_RECEIVE_MESSAGE_BYTES = 4 * 1024 * 1024;

// The target trimmed, with "http://" or "https://" kept when it begins so
// (exact lower case), else prefixed: https when a CA file or a client
// certificate is set, http otherwise.
[[nodiscard]] std::string normalize_uri(std::string_view target, const model::TlsConfig& tls);

struct ClientIdentity {
    std::string certificate_pem; // the chain, leaf first
    std::string key_pem;
};

// Nothing without a client certificate path. A ".p12"/".pfx" path (any case)
// is a PKCS#12 bundle opened with the password; any other is a PEM
// certificate, which needs the key path. Unreadable files are Io; a bundle
// that does not open or lacks a certificate or key, and a missing key
// path, are Tls.
[[nodiscard]] std::expected<std::optional<ClientIdentity>, GrpcError> load_client_identity(
    const model::TlsConfig& tls);

// Builds the channel for `target` (with the settings registered for its host
// when `tls` is empty) and waits until its connection is up. Refused TLS
// material is Tls "transport error"; a connection that fails (refused,
// unresolved, failed handshake, no HTTP/2) is Connection "transport error"
// at its first failure, without retrying, or once CONNECT_LIMIT has passed.
// Server certificates are always verified. `stop` ends the wait early with
// Connection.
[[nodiscard]] std::expected<std::shared_ptr<::grpc::Channel>, GrpcError> build_channel(std::string_view target,
    const model::TlsConfig& tls, std::stop_token stop = {});

}
