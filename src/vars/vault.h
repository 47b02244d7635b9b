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
#include <sys/types.h>
#include <ctime>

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

// One version of the vault file as the file system tells it apart.
struct FileStamp {
    dev_t device;
    ino_t inode;
    off_t size;
    time_t seconds;
    long nanoseconds;

    bool operator==(const FileStamp&) const = default;
};

// The open vault: its path, its key and its entries as last read or saved.
// Its one owner in a process serialises every call; other processes that
// open the same file are kept apart by an advisory lock on
// "<path>.lock", which every change holds from reading the file to replacing it.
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

    // The value as the file holds it now: the entries are read again first
    // when another process has replaced the file since.
    [[nodiscard]] std::optional<std::string> get(std::string_view reference);

    // Each reads the file again under the lock, makes its change to what
    // it found and rewrites the whole file before returning, so a change
    // another process saved meanwhile is kept. When the save fails the entries
    // in memory are as before the call. Removing an absent reference writes
    // nothing.
    [[nodiscard]] std::expected<void, VaultError> set(const std::string& reference, std::string value);
    [[nodiscard]] std::expected<void, VaultError> remove(const std::string& reference);

    // Seals all entries under a fresh nonce and replaces the file through
    // "<path minus extension>.vault.tmp" (created anew with mode 0600, flushed)
    // and a rename (the folder flushed after it), creating missing folders. A
    // failure leaves the vault file as it was.
    [[nodiscard]] std::expected<void, VaultError> save();

private:
    Vault(std::filesystem::path path, const Key& key, std::map<std::string, std::string, std::less<>> entries);

    void refresh();
    template <class Change>
    [[nodiscard]] std::expected<void, VaultError> change(Change&& change_entries);
    [[nodiscard]] std::expected<void, VaultError> save_entries(const std::map<std::string, std::string, std::less<>>& entries) const;

    std::filesystem::path m_path;
    Key m_key {};
    std::map<std::string, std::string, std::less<>> m_entries;
    std::optional<FileStamp> m_stamp;
};

}
