/*
 * Opens the secrets vault on first use and shares it between threads. Each access runs the
 * one-time opening, which needs the path and the master key, then either reports the recorded
 * failure or works on the vault under its mutex. The path must be set before the first access,
 * because a failed opening is not tried again.
 */
#include "vars/vault_store.h"

#include <sodium.h>
#include <utility>

namespace quoll::secrets::vstore {

void PathSlot::set_once(std::filesystem::path path)
{
    std::lock_guard lock(m_mutex);
    // The first path wins; later calls change nothing.
    if (!m_path)
        m_path = std::move(path);
}

std::optional<std::filesystem::path> PathSlot::get() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

Cell::Cell(const PathSlot& path, istore::InternalStore& store)
    : m_path(path)
    , m_store(store)
{
}

void Cell::initialise()
{
    // Concurrent first callers wait here until the opening ends, so m_failure can then be read
    // without a lock.
    std::call_once(m_once, [this] { open_vault(); });
}

// Runs once, under the once-flag; the internal store's lock is taken here and
// never while the vault's mutex is held.
void Cell::open_vault()
{
    auto path = m_path.get();
    if (!path) {
        m_failure = "the secrets vault is not available in this process";
        return;
    }
    auto key = m_store.master_key();
    if (!key) {
        // Every access adds "secrets unavailable: " itself, so an
        // Unavailable failure contributes only its own text.
        const SecretError& error = key.error();
        m_failure = error.code == SecretError::Code::Unavailable ? error.detail : error.message();
        return;
    }
    auto opened = vault::Vault::open(std::move(*path), *key);
    // The vault holds its own copy of the key, so this one is wiped whether or not the opening
    // succeeded.
    sodium_memzero(key->data(), key->size());
    if (!opened) {
        m_failure = opened.error().message();
        return;
    }
    m_vault.emplace(std::move(*opened));
}

std::expected<std::optional<std::string>, SecretError> Cell::get(std::string_view reference)
{
    initialise();
    if (m_failure)
        return std::unexpected(SecretError::unavailable(*m_failure));
    // Reading needs the mutex too, since Vault::get may reload the entries when the file has
    // changed.
    std::lock_guard lock(m_vault_mutex);
    return m_vault->get(reference);
}

std::expected<void, SecretError> Cell::set(const std::string& reference, std::string value)
{
    initialise();
    if (m_failure)
        return std::unexpected(SecretError::unavailable(*m_failure));
    std::lock_guard lock(m_vault_mutex);
    auto saved = m_vault->set(reference, std::move(value));
    if (!saved)
        return std::unexpected(SecretError::vault(saved.error().message()));
    return {};
}

std::expected<void, SecretError> Cell::remove(const std::string& reference)
{
    initialise();
    if (m_failure)
        return std::unexpected(SecretError::unavailable(*m_failure));
    std::lock_guard lock(m_vault_mutex);
    auto saved = m_vault->remove(reference);
    if (!saved)
        return std::unexpected(SecretError::vault(saved.error().message()));
    return {};
}

PathSlot& path()
{
    static PathSlot slot;
    return slot;
}

Cell& cell()
{
    static Cell instance(path(), istore::prod::store());
    return instance;
}

}
