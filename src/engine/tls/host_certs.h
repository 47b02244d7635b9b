#pragma once

// Client certificates registered per host: an entry names a host pattern
// and the TLS settings a request or connection to it gets when its own
// settings are empty. The list lives in "certificates.json" in the
// application data folder; key texts and passwords are kept in the secret
// store and the file holds only their references.

#include "codec/record.h"
#include "model/tls.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::certs {

struct HostCert {
    std::string id;   // a random version 4 UUID, given on save to an entry without one
    std::string host; // the host pattern, trimmed and lower-cased on save
    bool enabled = true;
    model::TlsConfig tls;

    bool operator==(const HostCert&) const = default;
};

struct HostCerts {
    std::vector<HostCert> entries; // the user's order

    bool operator==(const HostCerts&) const = default;
};

// The data folder, the application identifier, then "certificates.json";
// nothing without a data folder.
[[nodiscard]] std::optional<std::filesystem::path> certs_path();

// The list in the file; the empty list for a missing folder or file, text
// that is not UTF-8 and JSON that does not parse. Never fails.
[[nodiscard]] HostCerts read_from_disk();

// A copy of the process-wide list, read from disk on first use.
[[nodiscard]] HostCerts get();

// How well `pattern` matches `host` (lower-case, without brackets) and
// `port`: 4 exact host with port, 3 exact host, 2 wildcard with port,
// 1 wildcard; nothing when it does not match.
[[nodiscard]] std::optional<int> score(std::string_view pattern, std::string_view host,
    std::optional<uint16_t> port);

// The enabled entry with the highest score; between equal scores the longer
// pattern, then the earlier entry.
[[nodiscard]] const HostCert* best_match(const std::vector<HostCert>& entries, std::string_view host,
    std::optional<uint16_t> port);

// The settings of the best-matching enabled entry for `url`. A text without
// a scheme ("host:port/path") is read as an https URL.
[[nodiscard]] std::optional<model::TlsConfig> for_url(std::string_view url);

// Saves `list` as the whole registry: entries without an id get a fresh
// UUID, hosts are trimmed and lower-cased, and key texts and passwords move
// into the secret store, leaving their references (a text holding a variable
// token stays in the file). Under a lock on "certificates.json.lock" the
// file is read again first: an entry this process left as it last saw it
// takes the file's form (or goes when another process removed it), and
// entries another process added are kept after the others. The file is
// replaced through a temporary file and the process-wide list with it;
// stored values that no entry references any more are then deleted, a
// failed deletion being ignored. On failure the
// text says what went wrong; the file and the process-wide list are as they
// were, though values moved for earlier entries stay stored.
[[nodiscard]] std::expected<void, std::string> set(HostCerts list);

// For a connection the HTTP client does not make: `tls` itself unless it is
// empty (a password alone is empty); then the settings registered for `url`
// with their key text and password read from the secret store, or `tls`
// when nothing is registered. Paths keep their variable tokens, as no
// variable is known here. Never fails.
[[nodiscard]] model::TlsConfig or_registered(model::TlsConfig tls, std::string_view url);

}

template <>
struct quoll::codec::Record<quoll::certs::HostCert> {
    using T = quoll::certs::HostCert;
    static constexpr std::string_view name = "HostCert";
    static constexpr auto fields = std::tuple {
        field("id", &T::id),
        field("host", &T::host),
        field("enabled", &T::enabled),
        field("tls", &T::tls),
    };
};
QUOLL_CODEC_DECLARE(quoll::certs::HostCert);

template <>
struct quoll::codec::Record<quoll::certs::HostCerts> {
    using T = quoll::certs::HostCerts;
    static constexpr std::string_view name = "HostCerts";
    static constexpr auto fields = std::tuple {
        field("entries", &T::entries),
    };
};
QUOLL_CODEC_DECLARE(quoll::certs::HostCerts);
