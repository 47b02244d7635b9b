#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The encrypted file that holds every secret value, keyed by its reference.
//
// Layout, offsets in bytes:
//   0   4      "LKSV"
//   4   1      format version, 1
//   5   24     nonce, fresh for every save
//   29  n+16   the compact JSON object of entries sealed with
//              XChaCha20-Poly1305, the five header bytes as associated data
namespace quoll::vault {

// XChaCha20-Poly1305 takes a 256-bit key.
constexpr size_t KEY_BYTES = 32;
using Key = std::array<unsigned char, KEY_BYTES>;

struct VaultError {
    enum class Code {
        Io,            // the operating system's text
        Serialization, // the JSON writer's text
        Encryption,
    };

    Code code;
    std::string detail;

    static VaultError io(std::string text) { return { Code::Io, std::move(text) }; }
    static VaultError serialization(std::string text) { return { Code::Serialization, std::move(text) }; }
    static VaultError encryption() { return { Code::Encryption, {} }; }

    [[nodiscard]] std::string message() const;
};

// The open vault: its path, its key and all of its entries in memory. It has
// no lock of its own; its one owner serialises every call.
class Vault {
public:
    // A missing file opens as an empty vault and nothing is written. A damaged
    // file (bad header, wrong key, altered bytes, plaintext that is not an
    // object of texts) is moved aside to "<name>.corrupt-<seconds>", announced
    // in one line on standard error, and the vault starts empty. The failures
    // are `Io`: a file that exists but cannot be read, and a damaged file that
    // cannot be moved aside, which then stays where it is, untouched.
    [[nodiscard]] static std::expected<Vault, VaultError> open(std::filesystem::path path, const Key& key);

    Vault(Vault&&) noexcept = default;
    Vault& operator=(Vault&&) noexcept = default;
    ~Vault();

    [[nodiscard]] std::optional<std::string> get(std::string_view reference) const;

    // Both rewrite the whole file before returning; when the save fails the
    // entries in memory are as before the call. Removing an absent reference
    // writes nothing.
    [[nodiscard]] std::expected<void, VaultError> set(const std::string& reference, std::string value);
    [[nodiscard]] std::expected<void, VaultError> remove(const std::string& reference);

    // Seals all entries under a fresh nonce and replaces the file through
    // "<path minus extension>.vault.tmp" (created anew with mode 0600, flushed)
    // and a rename (the folder flushed after it), creating missing folders. A
    // failure leaves the vault file as it was.
    [[nodiscard]] std::expected<void, VaultError> save() const;

private:
    Vault(std::filesystem::path path, const Key& key, std::map<std::string, std::string, std::less<>> entries);

    std::filesystem::path m_path;
    Key m_key {};
    std::map<std::string, std::string, std::less<>> m_entries;
};

}
