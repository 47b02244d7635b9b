#include "vars/vault.h"

#include "util/atomic_file.h"
#include "util/file_lock.h"
#include "util/move_aside.h"
#include "vars/text_map_internal.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quoll::vault {

using Entries = std::map<std::string, std::string, std::less<>>;

static constexpr std::string_view MAGIC = "LKSV";
static constexpr char FORMAT_VERSION = 1;
// Magic and version byte; sealed as associated data, so that altering them
// makes the file fail to open like any other altered byte.
static constexpr size_t HEADER_BYTES = 5;
static constexpr size_t NONCE_BYTES = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
static constexpr size_t SEALED_OFFSET = HEADER_BYTES + NONCE_BYTES;
static constexpr size_t TAG_BYTES = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(NONCE_BYTES == 24 && TAG_BYTES == 16 && KEY_BYTES == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

// Readable and writable by the owner only: the contents are sealed, but no
// other account has any business copying them for an offline attack.
static constexpr mode_t VAULT_FILE_MODE = 0600;

std::string VaultError::message() const
{
    switch (code) {
    case Code::Io:
        return "vault I/O error: " + detail;
    case Code::Serialization:
        return "vault serialization error: " + detail;
    case Code::Encryption:
        return "vault encryption error";
    }
    std::unreachable();
}

static std::string header()
{
    std::string bytes(MAGIC);
    bytes.push_back(FORMAT_VERSION);
    return bytes;
}

static const unsigned char* as_bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

static VaultError io_error(std::error_code error)
{
    return VaultError::io(error.message());
}

static std::error_code last_error()
{
    return std::error_code(errno, std::generic_category());
}

// The entries of an intact file; nothing for a damaged one.
static std::optional<Entries> open_sealed(std::string_view file, const Key& key)
{
    if (file.size() < HEADER_BYTES || file.substr(0, HEADER_BYTES) != header())
        return std::nullopt;
    if (file.size() < SEALED_OFFSET)
        return std::nullopt;
    std::string_view nonce = file.substr(HEADER_BYTES, NONCE_BYTES);
    std::string_view sealed = file.substr(SEALED_OFFSET);
    if (sealed.size() < TAG_BYTES)
        return std::nullopt;

    std::string plaintext(sealed.size() - TAG_BYTES, '\0');
    unsigned long long plaintext_size = 0;
    int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plaintext.data()),
        &plaintext_size, nullptr, as_bytes(sealed), sealed.size(), as_bytes(file), HEADER_BYTES, as_bytes(nonce),
        key.data());
    if (opened != 0)
        return std::nullopt;
    plaintext.resize(plaintext_size);
    auto entries = secrets::parse_text_map(plaintext);
    sodium_memzero(plaintext.data(), plaintext.size());
    return entries;
}

static uint64_t seconds_since_epoch()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Makes a rename or a creation in `folder` durable. The rename has already
// taken effect for every reader, so a failure here is not reported: the
// entries in memory would otherwise disagree with the file on disk.
static void sync_folder(const std::filesystem::path& folder)
{
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

// A damaged vault must not block the user's work, and must not be destroyed
// either: a wrong key in the keyring would otherwise lose every secret. When
// it cannot be moved aside it stays where it is and the open fails, so that
// nothing is ever written over it.
static std::expected<void, VaultError> move_damaged_aside(const std::filesystem::path& path)
{
    // Never over a vault moved aside before within the same second: that
    // one holds secrets too.
    auto aside = util::move_aside(path, seconds_since_epoch());
    if (!aside)
        return std::unexpected(io_error(aside.error()));
    sync_folder(path.parent_path());
    std::string line = "[quoll] secrets vault at " + path.string() + " could not be decrypted; moved aside to "
        + aside->string() + " and starting fresh\n";
    std::fputs(line.c_str(), stderr);
    return {};
}

// The entries in the file at `path`: none for a missing file, none for a
// damaged one after moving it aside.
static std::expected<Entries, VaultError> load_entries(const std::filesystem::path& path, const Key& key)
{
    std::string file;
    if (auto error = util::read_file(path, file)) {
        if (error == std::errc::no_such_file_or_directory)
            return Entries {};
        return std::unexpected(io_error(error));
    }
    auto entries = open_sealed(file, key);
    if (!entries) {
        if (auto moved = move_damaged_aside(path); !moved)
            return std::unexpected(moved.error());
        return Entries {};
    }
    return std::move(*entries);
}

// What tells one version of the file from another: a save renames a new file
// into place, so its inode changes even within one clock tick.
static std::optional<FileStamp> stamp_of(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileStamp { status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec };
}

std::expected<Vault, VaultError> Vault::open(std::filesystem::path path, const Key& key)
{
    if (sodium_init() < 0)
        return std::unexpected(VaultError::encryption());
    // A missing file is an empty vault, and nothing is created for it: not
    // even the folder the lock file would need.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return Vault(std::move(path), key, {});
    // Under the lock, so that a damaged file is moved aside by one process
    // only, and never while another is replacing it.
    auto lock = util::FileLock::acquire(path);
    if (!lock)
        return std::unexpected(io_error(lock.error()));
    auto entries = load_entries(path, key);
    if (!entries)
        return std::unexpected(entries.error());
    Vault vault(std::move(path), key, std::move(*entries));
    vault.m_stamp = stamp_of(vault.m_path);
    return vault;
}

Vault::Vault(std::filesystem::path path, const Key& key, Entries entries)
    : m_path(std::move(path))
    , m_key(key)
    , m_entries(std::move(entries))
{
}

Vault::~Vault()
{
    sodium_memzero(m_key.data(), m_key.size());
}

void Vault::refresh()
{
    auto stamp = stamp_of(m_path);
    if (stamp == m_stamp)
        return;
    auto lock = util::FileLock::acquire(m_path);
    if (!lock)
        return;
    // A file that cannot be read now leaves the entries as last seen; the
    // next change reports the failure.
    auto entries = load_entries(m_path, m_key);
    if (!entries)
        return;
    m_entries = std::move(*entries);
    m_stamp = stamp_of(m_path);
}

std::optional<std::string> Vault::get(std::string_view reference)
{
    refresh();
    auto found = m_entries.find(reference);
    if (found == m_entries.end())
        return std::nullopt;
    return found->second;
}

template <class Change>
std::expected<void, VaultError> Vault::change(Change&& change_entries)
{
    // Another process (the window, `quoll run`, `quoll mcp`) may have saved
    // since this one last read the file: the change is made to what is on
    // disk now, under the lock, so neither overwrites the other's entries.
    auto lock = util::FileLock::acquire(m_path);
    if (!lock)
        return std::unexpected(io_error(lock.error()));
    auto entries = load_entries(m_path, m_key);
    if (!entries)
        return std::unexpected(entries.error());
    if (!change_entries(*entries)) {
        m_entries = std::move(*entries);
        m_stamp = stamp_of(m_path);
        return {};
    }
    if (auto saved = save_entries(*entries); !saved)
        return saved;
    m_entries = std::move(*entries);
    m_stamp = stamp_of(m_path);
    return {};
}

std::expected<void, VaultError> Vault::set(const std::string& reference, std::string value)
{
    return change([&](Entries& entries) {
        entries.insert_or_assign(reference, std::move(value));
        return true;
    });
}

std::expected<void, VaultError> Vault::remove(const std::string& reference)
{
    return change([&](Entries& entries) { return entries.erase(reference) > 0; });
}

static std::expected<std::string, VaultError> seal(std::string_view plaintext, const Key& key)
{
    if (sodium_init() < 0)
        return std::unexpected(VaultError::encryption());
    std::string file = header();
    file.resize(SEALED_OFFSET + plaintext.size() + TAG_BYTES);
    auto* nonce = reinterpret_cast<unsigned char*>(file.data() + HEADER_BYTES);
    randombytes_buf(nonce, NONCE_BYTES);
    unsigned long long sealed_size = 0;
    int sealed = crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(file.data() + SEALED_OFFSET),
        &sealed_size, as_bytes(plaintext), plaintext.size(), as_bytes(file), HEADER_BYTES, nullptr, nonce, key.data());
    if (sealed != 0)
        return std::unexpected(VaultError::encryption());
    file.resize(SEALED_OFFSET + sealed_size);
    return file;
}

static bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The vault has its own fixed temporary name, beside the file, so that a
// stale one from an interrupted save is reused rather than piling up.
static std::expected<void, VaultError> replace_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::error_code folder_error;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), folder_error);
    if (folder_error)
        return std::unexpected(io_error(folder_error));

    std::filesystem::path temporary = path;
    temporary.replace_extension("vault.tmp");
    // A temporary file left by an interrupted save is removed rather than
    // reused: it may carry wider permissions, or be a link (hard or
    // symbolic) that someone planted to have another file truncated.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(io_error(last_error()));
    // Created owner-only from the start, so the sealed bytes are never
    // readable by another account, not even for a moment.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, VAULT_FILE_MODE);
    if (fd < 0)
        return std::unexpected(io_error(last_error()));
    auto fail = [&](std::error_code error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(io_error(error));
    };
    if (!write_all(fd, bytes))
        return fail(last_error());
    // Flushed before the rename, so a crash leaves the old or the new vault.
    if (::fsync(fd) != 0)
        return fail(last_error());
    if (::close(fd) != 0) {
        auto error = last_error();
        ::unlink(temporary.c_str());
        return std::unexpected(io_error(error));
    }
    // A failed rename leaves the vault file exactly as it was.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto error = last_error();
        ::unlink(temporary.c_str());
        return std::unexpected(io_error(error));
    }
    sync_folder(path.parent_path());
    return {};
}

std::expected<void, VaultError> Vault::save()
{
    auto lock = util::FileLock::acquire(m_path);
    if (!lock)
        return std::unexpected(io_error(lock.error()));
    if (auto saved = save_entries(m_entries); !saved)
        return saved;
    m_stamp = stamp_of(m_path);
    return {};
}

std::expected<void, VaultError> Vault::save_entries(const Entries& entries) const
{
    auto plaintext = secrets::write_text_map(entries);
    if (!plaintext)
        return std::unexpected(VaultError::serialization(plaintext.error()));
    auto file = seal(*plaintext, m_key);
    sodium_memzero(plaintext->data(), plaintext->size());
    if (!file)
        return std::unexpected(file.error());
    return replace_file(m_path, *file);
}

}
