#pragma once

// Verification of minisign signatures (Ed25519): the signature of the file,
// made over its bytes ("Ed") or over their BLAKE2b-512 digest ("ED"), and the
// global signature that binds the trusted comment to it. Both must verify,
// with the key id of the signature equal to the public key's.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quoll::updater {

struct PublicKey {
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 32> key {};
};

// A public-key file: an untrusted comment line, then the base64 key line.
[[nodiscard]] std::expected<PublicKey, std::string> read_public_key(std::string_view file_text);
// The key as the update settings carry it: the file, base64-encoded.
[[nodiscard]] std::expected<PublicKey, std::string> read_public_key_setting(std::string_view base64_file);

struct Verified {
    std::string trusted_comment;
};

// Checks `data` against a signature file's four lines. Fails with a
// sentence naming what does not match; nothing is accepted on a partial
// match.
[[nodiscard]] std::expected<Verified, std::string> verify(std::string_view data, std::string_view signature_file,
    const PublicKey& key);

// The signature file out of a manifest's "signature" value, which holds it
// base64-encoded (or, tolerated, as plain text).
[[nodiscard]] std::expected<std::string, std::string> signature_file_from_manifest(std::string_view value);

}
