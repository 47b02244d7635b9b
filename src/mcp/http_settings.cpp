/*
 * Turns a server's stored TLS settings and header rows into values ready for the HTTP client, or
 * into the first error found. `apply_tls` reads the CA file, lets `identity_of` assemble the
 * client's PEM text, and hands both to the engine's TLS code; the steps stop at the first failure,
 * so a bad CA file is reported before a bad identity. `checked_headers` works apart from that and
 * touches no files. No state is kept between calls.
 */
#include "mcp/http_settings.h"

#include "engine/tls/tls_config.h"
#include "live/ca_file.h"
#include "util/atomic_file.h"
#include "util/os_error.h"
#include "util/ascii.h"

#include <algorithm>
#include <optional>

namespace quoll::mcp {

static constexpr std::string_view BOTH_REQUIRED = "mTLS requires both a client certificate and a private key";

static McpError tls_error(std::string text)
{
    return McpError { McpError::Code::Tls, std::move(text) };
}

// The size limit is passed to the reader, and each failure carries the path, so the user can tell
// which of the files was at fault.
static std::expected<std::string, McpError> read_whole(const std::string& path)
{
    std::string contents;
    if (auto error = util::read_regular_file(path, MAX_TLS_FILE_BYTES, contents))
        return std::unexpected(tls_error(path + ": " + util::os_error_text(error)));
    return contents;
}

// Goes by the file's ending alone, in any case: "Client.P12" counts as an archive, while an
// archive under another ending is read as PEM.
static bool is_pkcs12_path(const std::string& path)
{
    std::string lower = ascii::lowered(path);
    return lower.ends_with(".p12") || lower.ends_with(".pfx");
}

// The engine's own wording, without the prefix it shows before a request:
// "TLS error: " already says what kind of failure this is.
static McpError engine_refusal(const engine::EngineError& error)
{
    if (error.code == engine::EngineError::Code::Network)
        return tls_error(net_error::describe(error.network));
    if (error.code == engine::EngineError::Code::Tls)
        return tls_error(error.text);
    return tls_error(error.message());
}

// The identity's PEM text (certificate chain, then key), or nothing.
static std::expected<std::optional<std::string>, McpError> identity_of(const model::TlsConfig& tls)
{
    // The certificate path decides: without it a lone key is an error, and with neither there is
    // simply no identity.
    if (tls.client_cert_path.empty()) {
        if (!tls.client_key_path.empty())
            return std::unexpected(tls_error(std::string(BOTH_REQUIRED)));
        return std::nullopt;
    }
    // An archive is converted to PEM by itself, so a key path set beside it is ignored.
    if (is_pkcs12_path(tls.client_cert_path)) {
        auto archive = read_whole(tls.client_cert_path);
        if (!archive)
            return std::unexpected(archive.error());
        auto pem = tls::pkcs12_to_pem(*archive, tls.client_cert_password);
        if (!pem)
            return std::unexpected(engine_refusal(pem.error()));
        return std::move(*pem);
    }
    if (tls.client_key_path.empty())
        return std::unexpected(tls_error(std::string(BOTH_REQUIRED)));
    auto certificate = read_whole(tls.client_cert_path);
    if (!certificate)
        return std::unexpected(certificate.error());
    auto key = read_whole(tls.client_key_path);
    if (!key)
        return std::unexpected(key.error());
    // The newline keeps the certificate's last line apart from the key's first when the file
    // doesn't end in one; a blank line between them does no harm in PEM.
    return *certificate + "\n" + *key;
}

std::expected<tls::HttpTls, McpError> apply_tls(tls::HttpTls builder, const model::TlsConfig& tls)
{
    std::optional<std::string> bundle;
    if (!tls.ca_cert_path.empty()) {
        auto read = read_whole(tls.ca_cert_path);
        if (!read)
            return std::unexpected(read.error());
        bundle = std::move(*read);
    }
    auto identity = identity_of(tls);
    if (!identity)
        return std::unexpected(identity.error());
    auto applied = tls::apply_pem(std::move(builder), bundle, *identity);
    if (!applied)
        return std::unexpected(engine_refusal(applied.error()));
    // A bundle the client took may still hold no certificate at all.
    if (bundle && !tls.insecure_skip_verify && !live::holds_certificate(*bundle))
        return std::unexpected(tls_error(tls.ca_cert_path + ": the CA file holds no PEM certificate"));
    // Only ever switched on here: when the setting is off, the value already in the builder
    // stands.
    if (tls.insecure_skip_verify)
        applied->accept_invalid_certs = true;
    return std::move(*applied);
}

// RFC 9110 §5.6.2 tchar.
static bool is_token_char(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The empty check is needed because `all_of` is true for an empty range.
static bool is_field_name(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Tab, visible ASCII, space and every byte from 0x80 up; no other control
// byte, so no value can end the header line early.
static bool is_field_value(std::string_view value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Without the cast, a platform with signed `char` would see byte 0xE9 as -23, below 0x20,
        // and refuse it as a control character.
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

std::expected<std::vector<std::pair<std::string, std::string>>, McpError> checked_headers(
    const model::KeyValues& headers)
{
    std::vector<std::pair<std::string, std::string>> checked;
    for (const auto& row : headers) {
        // Skipped before any check, so a disabled row with a malformed name or value can't fail
        // the connect.
        if (!row.enabled || row.key.empty())
            continue;
        if (!is_field_name(row.key))
            return std::unexpected(McpError { McpError::Code::InvalidHeader, row.key + ": invalid HTTP header name" });
        if (!is_field_value(row.value))
            return std::unexpected(McpError { McpError::Code::InvalidHeader, row.key + ": failed to parse header value" });
        auto same = std::find_if(checked.begin(), checked.end(), [&](const auto& pair) { return ascii::equals_ignoring_case(pair.first, row.key); });
        // The entry keeps its place but takes the later spelling and value: "X-Key: 1", "Accept:
        // a", "x-key: 2" gives "x-key: 2", "Accept: a".
        if (same != checked.end())
            *same = { row.key, row.value };
        else
            checked.emplace_back(row.key, row.value);
    }
    return checked;
}

}
