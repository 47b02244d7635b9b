#pragma once

// What an MCP server reached over streamable HTTP needs before the first
// byte is sent: the TLS settings of its client and the headers it sends
// with every request. Both are checked in full here, so a connect that
// passes them fails later only on the network.

#include "engine/tls/tls_config.h"
#include "mcp/mcp_error.h"
#include "model/key_value.h"
#include "model/tls.h"

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quoll::mcp {

// Certificate, key and bundle files are small; a larger one is not what it claims to be.
inline constexpr std::uintmax_t MAX_TLS_FILE_BYTES = 16 * 1024 * 1024;

// `builder` with the extra roots of "caCertPath", the client identity of
// "clientCertPath" (a PKCS#12 archive, or a PEM certificate with the key of
// "clientKeyPath") and the verification switch. Only key files are used:
// key texts and secret references are not consulted. Fails with `Tls`: an
// unreadable file as "path: reason", a half identity, or the HTTP client's
// refusal of a bundle or identity.
[[nodiscard]] std::expected<tls::HttpTls, McpError> apply_tls(tls::HttpTls builder, const model::TlsConfig& tls);

// The enabled entries with a key, each checked (RFC 9110 §5.1 field name,
// §5.5 field value without control characters but tab), as name/value
// pairs in first-seen order of their names, where a later entry replaces
// an earlier one whose name differs only in case. Key and value are kept
// as written. The first bad entry fails with `InvalidHeader`.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, McpError> checked_headers(
    const model::KeyValues& headers);

}
