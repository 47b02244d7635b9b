/*
 * Keeps small named texts, the vault's master key among them, as one JSON map in a single keyring
 * entry. Blob holds that map in memory and writes it back whole on a change; InternalStore puts a
 * mutex, a lock file shared between processes and a cache around it. Reads use the cache once it
 * is filled, while a change first drops it and loads again under the lock file. A load that finds
 * no current entry falls back to the older places and copies what it finds into the current one.
 */
#include "vars/internal_store.h"

#include "util/app_identity.h"
#include "util/base64.h"
#include "util/file_lock.h"
#include "vars/keyring.h"
#include "vars/text_map_internal.h"
#include "vars/vault_store.h"

#include <sodium.h>
#include <utility>

namespace quoll::secrets::istore {

// The user name of the internal store's one keyring entry.
static constexpr std::string_view STORE_USER = "store";

// Entries that earlier versions kept as one keyring item each, gathered into
// the map at the first load that finds no store entry.
static constexpr std::string_view PER_ITEM_ENTRIES[] = { MASTER_KEY_ENTRY };

// In order: the name that is written to, the same name derived from the former identifier, and the
// former identifier itself. The last two serve only to find older entries and clear per-item ones.
Services production_services()
{
    return Services {
        internal_service_name(app_identity::APP_ID),
        internal_service_name(app_identity::FORMER_APP_ID),
        std::string(app_identity::FORMER_APP_ID),
    };
}

// Swaps the last dotted part for "internal": "org.example.app" gives "org.example.internal".
// Identifiers that differ only in that last part therefore share one service name.
std::string internal_service_name(std::string_view application_identifier)
{
    auto last_dot = application_identifier.rfind('.');
    if (last_dot == std::string_view::npos)
        return "internal";
    return std::string(application_identifier.substr(0, last_dot)) + ".internal";
}

std::expected<std::optional<std::string>, SecretError> RealKv::get(std::string_view service, std::string_view user)
{
    return backend::get(service, user);
}

std::expected<void, SecretError> RealKv::set(std::string_view service, std::string_view user, std::string_view text)
{
    return backend::set(service, user, text);
}

// The result is dropped because this is used to clear old items whose content has already been
// saved elsewhere.
void RealKv::remove(std::string_view service, std::string_view user)
{
    (void)backend::remove(service, user);
}

// Replaces the whole entry, so `map` must be complete: a name missing from it is gone from the
// keyring afterwards.
std::expected<void, SecretError> persist(Kv& kv, const Services& services, const Map& map)
{
    auto json = write_text_map(map);
    // The store holds only names and base64 or fixed texts that we wrote.
    if (!json)
        return std::unexpected(SecretError::keychain(json.error()));
    return kv.set(services.internal, STORE_USER, *json);
}

// The map of a store entry, or nothing when there is no entry.
static std::expected<std::optional<Map>, SecretError> read_store_entry(
    Kv& kv, std::string_view service, std::string_view unreadable_text)
{
    auto text = kv.get(service, STORE_USER);
    if (!text)
        return std::unexpected(text.error());
    if (!*text)
        return std::nullopt;
    auto map = parse_text_map(**text);
    // Damaged text is an error, not a missing entry: otherwise the load would move on to older
    // places and a later write would replace the entry, master key included.
    if (!map)
        return std::unexpected(SecretError::unavailable(std::string(unreadable_text)));
    return std::move(*map);
}

static std::expected<Map, SecretError> gather_per_item_entries(Kv& kv, const Services& services)
{
    const std::string_view service_order[] = { services.internal, services.legacy_internal, services.former };
    Map gathered;
    for (auto name : PER_ITEM_ENTRIES) {
        // The first service that has the item wins, so a text under the current name is preferred
        // to one left under an older name.
        for (auto service : service_order) {
            auto text = kv.get(service, name);
            if (!text)
                return std::unexpected(text.error());
            if (*text) {
                gathered.emplace(std::string(name), std::move(**text));
                break;
            }
        }
    }
    // Nothing found means nothing written; the store entry first appears with the first change.
    if (gathered.empty())
        return gathered;
    if (auto written = persist(kv, services, gathered); !written)
        return std::unexpected(written.error());
    // Runs only after the write above succeeded, so a failed write leaves the old items to be
    // gathered next time. An item that survives removal is not consulted again while the store
    // entry exists.
    for (auto name : PER_ITEM_ENTRIES) {
        for (auto service : service_order)
            kv.remove(service, name);
    }
    return gathered;
}

std::expected<Blob, SecretError> Blob::load(Kv& kv, const Services& services)
{
    auto current = read_store_entry(kv, services.internal, "internal secret store is unreadable");
    if (!current)
        return std::unexpected(current.error());
    if (*current)
        return Blob { std::move(**current) };

    // The legacy entry stays in place: the former identity may still run.
    auto legacy = read_store_entry(kv, services.legacy_internal, "legacy internal secret store is unreadable");
    if (!legacy)
        return std::unexpected(legacy.error());
    // Copied under the current name before it is used. From then on the two entries diverge: later
    // loads find the current one and stop there.
    if (*legacy) {
        if (auto written = persist(kv, services, **legacy); !written)
            return std::unexpected(written.error());
        return Blob { std::move(**legacy) };
    }

    auto gathered = gather_per_item_entries(kv, services);
    if (!gathered)
        return std::unexpected(gathered.error());
    return Blob { std::move(*gathered) };
}

std::expected<void, SecretError> Blob::set(Kv& kv, const Services& services, std::string_view name, std::string_view text)
{
    auto found = entries.find(name);
    // An unchanged text costs no keyring write.
    if (found != entries.end() && found->second == text)
        return {};
    Map changed = entries;
    changed.insert_or_assign(std::string(name), std::string(text));
    // Kept only once written: a map ahead of the keyring would hand out a
    // vault key that the next process never sees.
    if (auto written = persist(kv, services, changed); !written)
        return written;
    entries = std::move(changed);
    return {};
}

std::expected<void, SecretError> Blob::remove(Kv& kv, const Services& services, std::string_view name)
{
    auto found = entries.find(name);
    if (found == entries.end())
        return {};
    Map changed = entries;
    // `found` points into `entries`, not into the copy, so the erase goes by name. As in `set`,
    // the copy replaces `entries` only once it is written.
    changed.erase(std::string(name));
    if (auto written = persist(kv, services, changed); !written)
        return written;
    entries = std::move(changed);
    return {};
}

// For " QUJD\n" the first kept index is 1 and the last 4, giving the four characters "QUJD". Blank
// text gives an empty view.
static std::string_view trim_white_space(std::string_view text)
{
    constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";
    auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(WHITE_SPACE);
    return text.substr(first, last - first + 1);
}

// Decodes the stored key or, when there is none, creates and saves one. A stored key that cannot
// be decoded is reported and never replaced, since a new key could not open what the old one
// encrypted.
std::expected<vault::Key, SecretError> Blob::master_key(Kv& kv, const Services& services)
{
    vault::Key key {};
    auto found = entries.find(MASTER_KEY_ENTRY);
    if (found != entries.end()) {
        auto decoded = base64::decode(trim_white_space(found->second), base64::Alphabet::Standard, base64::Padding::With);
        if (!decoded)
            return std::unexpected(SecretError::unavailable("vault master key is malformed"));
        // The copy below fills a fixed-size array, so a longer key would run past its end and a
        // shorter one would leave zero bytes in it.
        if (decoded->size() != key.size())
            return std::unexpected(SecretError::unavailable("vault master key has the wrong length"));
        std::copy(decoded->begin(), decoded->end(), key.begin());
        // Wipes this decoded copy alone; the map still holds the encoded text. Unlike a plain
        // memset, sodium_memzero is not optimised away.
        sodium_memzero(decoded->data(), decoded->size());
        return key;
    }

    // Must precede the random draw. A repeated call returns 1, so only a negative result is a
    // failure.
    if (sodium_init() < 0)
        return std::unexpected(SecretError::unavailable("the system's random source is not available"));
    randombytes_buf(key.data(), key.size());
    std::string encoded = base64::encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
        base64::Alphabet::Standard, base64::Padding::With);
    auto stored = set(kv, services, MASTER_KEY_ENTRY, encoded);
    sodium_memzero(encoded.data(), encoded.size());
    // A key that was not saved is not handed out: whatever it encrypted would be unreadable to the
    // next process.
    if (!stored) {
        sodium_memzero(key.data(), key.size());
        return std::unexpected(stored.error());
    }
    return key;
}

InternalStore::InternalStore(Kv& kv, Services services, LockPath lock_path)
    : m_kv(kv)
    , m_services(std::move(services))
    , m_lock_path(std::move(lock_path))
{
}

// The caller must hold `m_mutex`. The pointer leads into `m_cache` and is good only until the
// cache is reset. A failed load caches nothing, so the next call tries again.
std::expected<Blob*, SecretError> InternalStore::loaded()
{
    if (m_cache)
        return &*m_cache;
    auto blob = Blob::load(m_kv, m_services);
    if (!blob)
        return std::unexpected(blob.error());
    m_cache = std::move(*blob);
    return &*m_cache;
}

template <class Run>
auto InternalStore::changing(Run&& run) -> decltype(run(std::declval<Blob&>()))
{
    // Declared outside the `if` so that the lock lasts through the reload and `run`, including its
    // write. Without a lock path the change goes ahead under the mutex alone. The caller must
    // already hold that mutex.
    std::optional<util::FileLock> across_processes;
    if (auto file = m_lock_path ? m_lock_path() : std::nullopt) {
        auto lock = util::FileLock::acquire(*file);
        if (!lock)
            return std::unexpected(SecretError::unavailable("cannot lock " + util::lock_file_for(*file).string() + ": " + lock.error().message()));
        across_processes.emplace(std::move(*lock));
    }
    // The cached map may predate another process's change, and writing it
    // back whole would undo that change.
    m_cache.reset();
    auto blob = loaded();
    if (!blob)
        return std::unexpected(blob.error());
    return run(**blob);
}

// Takes no file lock and may answer from the cache, so another process's change can stay unseen
// until this process makes a change of its own and reloads.
std::expected<std::optional<std::string>, SecretError> InternalStore::get(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    auto blob = loaded();
    if (!blob)
        return std::unexpected(blob.error());
    auto found = (*blob)->entries.find(name);
    if (found == (*blob)->entries.end())
        return std::nullopt;
    return found->second;
}

std::expected<void, SecretError> InternalStore::set(std::string_view name, std::string_view text)
{
    std::lock_guard lock(m_mutex);
    return changing([&](Blob& blob) { return blob.set(m_kv, m_services, name, text); });
}

std::expected<void, SecretError> InternalStore::remove(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    return changing([&](Blob& blob) { return blob.remove(m_kv, m_services, name); });
}

std::expected<vault::Key, SecretError> InternalStore::master_key()
{
    std::lock_guard lock(m_mutex);
    auto blob = loaded();
    if (!blob)
        return std::unexpected(blob.error());
    // With a key present the call only decodes it and writes nothing, so the file lock is not
    // needed.
    if ((*blob)->entries.contains(MASTER_KEY_ENTRY))
        return (*blob)->master_key(m_kv, m_services);
    // No key yet: whether to create one is decided under the lock, against
    // the keyring as it is now, so that of two processes starting together
    // the second takes the key the first created.
    return changing([&](Blob& current) { return current.master_key(m_kv, m_services); });
}

namespace prod {

InternalStore& store()
{
    // Declared before `instance`, which uses it: statics are destroyed in reverse order, so it
    // outlives the store.
    static RealKv kv;
    // The vault's lock: the key must be decided where the vault is.
    static InternalStore instance(kv, production_services(), [] { return vstore::path().get(); });
    return instance;
}

std::expected<std::optional<std::string>, SecretError> get(std::string_view name)
{
    return store().get(name);
}

std::expected<void, SecretError> set(std::string_view name, std::string_view text)
{
    return store().set(name, text);
}

std::expected<void, SecretError> remove(std::string_view name)
{
    return store().remove(name);
}

std::expected<vault::Key, SecretError> master_key()
{
    return store().master_key();
}

}

}
