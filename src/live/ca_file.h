#pragma once

// The one rule for a CA file named in TLS settings: it must hold at least one
// PEM certificate. A key file, or any other file given by mistake, is
// refused before anything connects, instead of failing every handshake
// later with "certificate verify failed".

#include <optional>
#include <string>
#include <string_view>

namespace quoll::live {

// Whether `pem` holds at least one certificate the TLS library can read.
[[nodiscard]] bool holds_certificate(std::string_view pem);

// Why the CA file at `path` cannot serve, naming it; nothing when it holds a
// certificate, and nothing when it cannot be read (the caller's own reading
// reports that, in its words).
[[nodiscard]] std::optional<std::string> ca_file_refusal(const std::string& path);

}
