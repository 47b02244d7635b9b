/*
 * Reads minisign public keys and signature files and checks downloaded bytes against them with
 * libsodium. Key and signature texts are both split into lines and base64-decoded, and the decoded
 * size is checked before anything is read at a fixed offset. Verification then checks the
 * signature over the data, followed by the global signature over that signature and the trusted
 * comment. The comment is handed out only when both hold. No parsed state is kept between calls,
 * and each failure comes back as a sentence.
 */
#include "updater/minisign.h"

#include "util/base64.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quoll::updater {

static constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
static constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Algorithm tag, key id and key or signature, as minisign lays them out.
static constexpr size_t KEY_BLOB_SIZE = 2 + 8 + 32;
static constexpr size_t SIGNATURE_BLOB_SIZE = 2 + 8 + 64;

// The views point into `text`, which must outlive them. A closing line break adds no empty last
// line, so "a\nb\n" gives two lines, while blank lines in between are kept and count towards the
// fixed positions the callers index.
static std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::expected<PublicKey, std::string> read_public_key(std::string_view file_text)
{
    auto lines = lines_of(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return std::unexpected("the update key is not a minisign public key");
    auto blob = base64::decode(lines[1]);
    // The exact size, 2 + 8 + 32 = 42 bytes, is what makes the copies from offsets 2 and 10 below
    // stay within the blob.
    if (!blob || blob->size() != KEY_BLOB_SIZE || blob->substr(0, 2) != "Ed")
        return std::unexpected("the update key is not a minisign Ed25519 public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), blob->data() + 2, 8);
    std::memcpy(key.key.data(), blob->data() + 10, 32);
    return key;
}

std::expected<PublicKey, std::string> read_public_key_setting(std::string_view base64_file)
{
    auto file = base64::decode(base64_file);
    if (!file)
        return std::unexpected("the update key setting is not base64: " + file.error().message());
    return read_public_key(*file);
}

std::expected<std::string, std::string> signature_file_from_manifest(std::string_view value)
{
    // The prefix holds a colon and spaces, which are outside the base64 alphabet, so an encoded
    // value cannot be mistaken for plain text.
    if (value.starts_with(UNTRUSTED_PREFIX))
        return std::string(value);
    auto decoded = base64::decode(value);
    if (!decoded)
        return std::unexpected("the update's signature is not base64: " + decoded.error().message());
    return std::move(*decoded);
}

static bool verifies(const unsigned char* signature, const unsigned char* message, size_t length, const PublicKey& key)
{
    // libsodium reads 64 bytes at `signature` and returns 0 for a match, so callers check the
    // blob's size first.
    return crypto_sign_verify_detached(signature, message, length, key.key.data()) == 0;
}

std::expected<Verified, std::string> verify(std::string_view data, std::string_view signature_file,
    const PublicKey& key)
{
    // A repeated call returns 1 once the library is initialised, so only a negative result is a
    // failure.
    if (sodium_init() < 0)
        return std::unexpected("the signature library could not start");
    auto lines = lines_of(signature_file);
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return std::unexpected("the update's signature is not a minisign signature");
    auto blob = base64::decode(lines[1]);
    if (!blob || blob->size() != SIGNATURE_BLOB_SIZE)
        return std::unexpected("the update's signature is not a minisign signature");
    auto global = base64::decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return std::unexpected("the update's signature has no valid global signature");

    std::string_view algorithm = std::string_view(*blob).substr(0, 2);
    bool prehashed = algorithm == "ED";
    if (!prehashed && algorithm != "Ed")
        return std::unexpected("the update's signature uses an unknown algorithm");
    // The ids tell a wrong key apart from a damaged file in the message. Equal ids prove nothing
    // by themselves; the two checks below do.
    if (std::memcmp(blob->data() + 2, key.key_id.data(), 8) != 0)
        return std::unexpected("the update was signed with another key than the configured one");

    auto signature = reinterpret_cast<const unsigned char*>(blob->data() + 10);
    bool file_verifies = false;
    if (prehashed) {
        // The signature covers the full 64-byte digest. BLAKE2b mixes the output length into its
        // result, so a shorter buffer would give a different digest, not a prefix of this one.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            nullptr, 0);
        file_verifies = verifies(signature, digest, sizeof digest, key);
    } else {
        file_verifies = verifies(signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(), key);
    }
    if (!file_verifies)
        return std::unexpected("the update's signature does not match the downloaded file");

    std::string_view comment = lines[2].substr(TRUSTED_PREFIX.size());
    // The global signature covers the 64 raw signature bytes followed by the comment's text,
    // without the line's prefix, the algorithm tag or the key id. Adding any of those would make a
    // genuine signature fail.
    std::string signed_comment(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
    signed_comment.append(comment);
    if (!verifies(reinterpret_cast<const unsigned char*>(global->data()),
            reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(), key))
        return std::unexpected("the update's trusted comment does not match its signature");
    return Verified { std::string(comment) };
}

}
