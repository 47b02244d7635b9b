#pragma once

#include "store/secrets/secret_error.h"
#include "vars/vault.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The internal store: a small map of entry names to texts, kept as one
// compact JSON object in a single keyring entry. It holds the vault key and
// the command-line secrets switch; its entry names begin with "vault." or
// "cli.", which the secret store refuses as references.
namespace quoll::secrets::istore {

// The vault key, as 32 random bytes in standard base64 with padding.
inline constexpr std::string_view MASTER_KEY_ENTRY = "vault.master-key";

// The keyring service names the store lives under and migrates from.
struct Services {
    std::string internal;        // the current store: user name "store"
    std::string legacy_internal; // the former identity's store: read, never written
    std::string former;          // the former identity's own service name
};

// The service names derived from the current and former application identifiers.
[[nodiscard]] Services production_services();

// The identifier with its last dot-separated label replaced by "internal".
[[nodiscard]] std::string internal_service_name(std::string_view application_identifier);

// Get, set and delete one keyring entry by service and user name.
class Kv {
public:
    virtual ~Kv() = default;
    [[nodiscard]] virtual std::expected<std::optional<std::string>, SecretError> get(std::string_view service, std::string_view user) = 0;
    [[nodiscard]] virtual std::expected<void, SecretError> set(std::string_view service, std::string_view user, std::string_view text) = 0;
    // Serves only the clean-up after a migration, so a failure is dropped.
    virtual void remove(std::string_view service, std::string_view user) = 0;
};

// The Secret Service, through the keyring client.
class RealKv final : public Kv {
public:
    [[nodiscard]] std::expected<std::optional<std::string>, SecretError> get(std::string_view service, std::string_view user) override;
    [[nodiscard]] std::expected<void, SecretError> set(std::string_view service, std::string_view user, std::string_view text) override;
    void remove(std::string_view service, std::string_view user) override;
};

using Map = std::map<std::string, std::string, std::less<>>;

// Writes `map` as its compact JSON object, names in ascending byte order, to
// the internal store entry.
[[nodiscard]] std::expected<void, SecretError> persist(Kv& kv, const Services& services, const Map& map);

// The loaded map. Every change is written whole to the keyring before it is
// kept: after a failed write the map is as it was.
struct Blob {
    Map entries;

    // The first source found wins: the internal store entry; the legacy
    // internal store entry (copied to the current one); the earlier
    // one-item-per-entry layout (gathered, written, and its items deleted).
    // Nothing found anywhere is an empty map, and nothing is written.
    [[nodiscard]] static std::expected<Blob, SecretError> load(Kv& kv, const Services& services);

    [[nodiscard]] std::expected<void, SecretError> set(Kv& kv, const Services& services, std::string_view name, std::string_view text);
    [[nodiscard]] std::expected<void, SecretError> remove(Kv& kv, const Services& services, std::string_view name);

    // The stored vault key; a new random one, stored first, when there is none.
    [[nodiscard]] std::expected<vault::Key, SecretError> master_key(Kv& kv, const Services& services);
};

// The file whose sibling lock ("<file>.lock") keeps other processes out of
// a change to the store; none when there is no such file (no data folder).
using LockPath = std::function<std::optional<std::filesystem::path>()>;

// The cached store: one lock held for each whole operation, keyring calls
// included, so that two read-modify-writes never interleave. A failed load
// leaves the cache empty and the next call tries again.
//
// Other processes (the window, `quoll run`, `quoll mcp`) change the same
// keyring entry: every change, and the creation of the vault key, reads the
// entry again under the lock beside `lock_path`'s file, so that two
// processes starting at once end with one key, and a change never drops an
// entry another process wrote.
class InternalStore {
public:
    InternalStore(Kv& kv, Services services, LockPath lock_path = {});

    [[nodiscard]] std::expected<std::optional<std::string>, SecretError> get(std::string_view name);
    [[nodiscard]] std::expected<void, SecretError> set(std::string_view name, std::string_view text);
    [[nodiscard]] std::expected<void, SecretError> remove(std::string_view name);
    [[nodiscard]] std::expected<vault::Key, SecretError> master_key();

private:
    // Loads the map when the cache is empty; the caller holds m_mutex.
    [[nodiscard]] std::expected<Blob*, SecretError> loaded();
    // The map as the keyring holds it now, read under the cross-process
    // lock, which `run` holds while it changes the map; the caller holds m_mutex.
    template <class Run>
    [[nodiscard]] auto changing(Run&& run) -> decltype(run(std::declval<Blob&>()));

    Kv& m_kv;
    Services m_services;
    LockPath m_lock_path;
    std::mutex m_mutex;
    std::optional<Blob> m_cache;
};

namespace prod {

// The process-wide store on the real keyring under the production names.
[[nodiscard]] InternalStore& store();

[[nodiscard]] std::expected<std::optional<std::string>, SecretError> get(std::string_view name);
[[nodiscard]] std::expected<void, SecretError> set(std::string_view name, std::string_view text);
[[nodiscard]] std::expected<void, SecretError> remove(std::string_view name);
[[nodiscard]] std::expected<vault::Key, SecretError> master_key();

}

}
