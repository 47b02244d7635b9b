/*
 * A secret is looked up in the vault first and then among the former identity's keyring entries,
 * which are emptied one by one as references are read, written or removed. The overloads taking
 * `Sources` hold the logic, and the public ones pass a single process-wide pair to them.
 */
#include "vars/secrets.h"

#include "store/pointer.h"
#include "util/app_identity.h"
#include "vars/keyring.h"
#include "vars/secrets_internal.h"

#include <thread>
#include <utility>

namespace quoll::secrets {

// The internal store's entry names; a reference may never reach them.
static constexpr std::string_view RESERVED_PREFIXES[] = { "vault.", "cli." };

static constexpr std::string_view VAULT_FILE_NAME = "secrets.vault";

bool is_reserved(std::string_view reference)
{
    // The dot counts: "cli.x" is reserved, "client" is not.
    for (auto prefix : RESERVED_PREFIXES) {
        if (reference.starts_with(prefix))
            return true;
    }
    return false;
}

std::expected<std::optional<std::string>, SecretError> get(Sources& sources, std::string_view reference)
{
    if (is_reserved(reference))
        return std::unexpected(SecretError::reserved());
    auto stored = sources.vault.get(reference);
    // A vault failure ends the call just as a found value does, so an unreadable vault is not
    // mistaken for an empty one and no older value is served instead.
    if (!stored || *stored)
        return stored;

    auto former = backend::get(sources.former_service, reference);
    if (!former || !*former)
        return former;
    // Moved, not copied: the value is returned only once the vault holds it,
    // and only then is the former copy dropped.
    if (auto moved = sources.vault.set(std::string(reference), **former); !moved)
        return std::unexpected(moved.error());
    (void)backend::remove(sources.former_service, reference);
    return former;
}

std::expected<void, SecretError> set(Sources& sources, std::string_view reference, std::string value)
{
    if (is_reserved(reference))
        return std::unexpected(SecretError::reserved());
    // Asked before the write, since afterwards the vault holds the reference in either case and
    // could not tell whether a former entry may remain.
    auto before = sources.vault.get(reference);
    if (!before)
        return std::unexpected(before.error());
    if (auto stored = sources.vault.set(std::string(reference), std::move(value)); !stored)
        return stored;
    // A former copy can only exist while the vault has never held the reference.
    if (!*before)
        (void)backend::remove(sources.former_service, reference);
    return {};
}

std::expected<void, SecretError> remove(Sources& sources, std::string_view reference)
{
    if (is_reserved(reference))
        return std::unexpected(SecretError::reserved());
    // The vault goes first; if it fails, the former entry is left untouched.
    if (auto removed = sources.vault.remove(std::string(reference)); !removed)
        return removed;
    // Without this, the next `get` would find the former entry and move the removed secret back
    // into the vault. A failure here is returned although the vault's copy is already gone.
    return backend::remove(sources.former_service, reference);
}

static Sources& production_sources()
{
    static Sources sources { vstore::cell(), std::string(app_identity::FORMER_APP_ID) };
    return sources;
}

std::expected<std::optional<std::string>, SecretError> get(std::string_view reference)
{
    return get(production_sources(), reference);
}

std::expected<void, SecretError> set(std::string_view reference, std::string value)
{
    return set(production_sources(), reference, std::move(value));
}

std::expected<void, SecretError> remove(std::string_view reference)
{
    return remove(production_sources(), reference);
}

void init(std::filesystem::path vault_path)
{
    vstore::path().set_once(std::move(vault_path));
}

std::optional<std::filesystem::path> headless_vault_path()
{
    auto base = pointer::data_local_dir();
    if (!base)
        return std::nullopt;
    return *base / std::string(app_identity::APP_ID) / std::string(VAULT_FILE_NAME);
}

void prewarm()
{
    // The lambda captures nothing, so the detached thread does not depend on the caller's locals.
    std::thread([] { vstore::cell().initialise(); }).detach();
}

}
