/*
 * Handles the secret side of a save for four kinds of record with one set of templates. parts_of
 * maps a record to its variables, authentication and TLS settings; refs_of gathers references
 * through that mapping and move_out persists secrets through it. The set that move_out returns has
 * to be carried across the file write to prune_saved, which compares it with what the saved record
 * holds. The public overloads only fix the record type.
 */
#include "store/secrets/secret_save.h"

#include "store/secrets/secret_delete.h"
#include "store/secrets/secret_persist.h"
#include "store/files/yaml_file.h"

#include <type_traits>

namespace quoll::store {

// The secret-bearing parts of each record; a part a record lacks is nullptr.
template <class Variables_, class Auth_, class Tls_>
struct Parts {
    Variables_* variables;
    Auth_* auth;
    Tls_* tls;
};

// The pointers lead into `record` itself, so they must not outlive it, and writing through them
// changes it. A const record yields pointers to const, which lets refs_of read and move_out modify
// through the same mapping.
template <class R>
static auto parts_of(R& record)
{
    using V = std::conditional_t<std::is_const_v<R>, const Variables, Variables>;
    using A = std::conditional_t<std::is_const_v<R>, const model::Auth, model::Auth>;
    using T = std::conditional_t<std::is_const_v<R>, const model::TlsConfig, model::TlsConfig>;
    using Plain = std::remove_const_t<R>;
    // Types not named here fall to the last branch, which compiles only for a record with
    // `globals`, such as WorkspaceMeta.
    if constexpr (std::is_same_v<Plain, StoredRequest>)
        return Parts<V, A, T> { &record.variables, &record.auth, &record.tls };
    else if constexpr (std::is_same_v<Plain, FolderSettings>)
        return Parts<V, A, T> { &record.variables, &record.auth, nullptr };
    else if constexpr (std::is_same_v<Plain, Environment>)
        return Parts<V, A, T> { &record.variables, nullptr, nullptr };
    else
        return Parts<V, A, T> { &record.globals, nullptr, nullptr };
}

template <class R>
static ReferenceSet refs_of(const R& record)
{
    ReferenceSet refs;
    auto parts = parts_of(record);
    // The authentication is taken by reference, so a record without one passes a
    // default-constructed Auth; the TLS part is a pointer and may be null.
    collect_secret_refs(*parts.variables, parts.auth ? *parts.auth : model::Auth {}, parts.tls, refs);
    return refs;
}

template <class R>
static std::expected<ReferenceSet, StoreError> move_out(const std::filesystem::path& current_file, R& copy,
    SecretAccess& access)
{
    ReferenceSet before;
    // A file that cannot be read is no earlier version: it refers to nothing
    // that this save could let go of.
    if (auto old = read_yaml<R>(current_file))
        before = refs_of(*old);

    auto parts = parts_of(copy);
    // `before` goes along because a variable that is no longer secret gives up its reference here;
    // joining the set gets it pruned even if the old file did not hold it.
    if (auto moved = as_store_error(persist_variable_secrets(*parts.variables, access, before)); !moved)
        return std::unexpected(moved.error());
    if (parts.auth) {
        if (auto moved = as_store_error(persist_auth_secrets(*parts.auth, access)); !moved)
            return std::unexpected(moved.error());
    }
    if (parts.tls) {
        auto& tls = *parts.tls;
        if (auto moved = as_store_error(persist_credential(tls.client_cert_password, tls.client_cert_password_ref, access)); !moved)
            return std::unexpected(moved.error());
        if (auto moved = as_store_error(persist_credential(tls.client_key_pem, tls.client_key_pem_ref, access)); !moved)
            return std::unexpected(moved.error());
    }
    return before;
}

// `saved` must be the copy that move_out has already updated, since its references decide what
// survives. With `before` {a, b} and a saved record holding {b, c}, a is deleted, b stays because
// it is still in use, and c is no candidate because it was not in `before`.
template <class R>
static std::expected<void, StoreError> prune_saved(const ReferenceSet& before, const R& saved, SecretAccess& access)
{
    return as_store_error(prune_abandoned_secrets(before, refs_of(saved), access));
}

std::expected<ReferenceSet, StoreError> move_secrets_out(const std::filesystem::path& current_file, StoredRequest& copy,
    SecretAccess& access)
{
    return move_out(current_file, copy, access);
}

std::expected<ReferenceSet, StoreError> move_secrets_out(const std::filesystem::path& current_file, FolderSettings& copy,
    SecretAccess& access)
{
    return move_out(current_file, copy, access);
}

std::expected<ReferenceSet, StoreError> move_secrets_out(const std::filesystem::path& current_file, Environment& copy,
    SecretAccess& access)
{
    return move_out(current_file, copy, access);
}

std::expected<ReferenceSet, StoreError> move_secrets_out(const std::filesystem::path& current_file, WorkspaceMeta& copy,
    SecretAccess& access)
{
    return move_out(current_file, copy, access);
}

std::expected<void, StoreError> prune_after_write(const ReferenceSet& before, const StoredRequest& saved, SecretAccess& access)
{
    return prune_saved(before, saved, access);
}

std::expected<void, StoreError> prune_after_write(const ReferenceSet& before, const FolderSettings& saved, SecretAccess& access)
{
    return prune_saved(before, saved, access);
}

std::expected<void, StoreError> prune_after_write(const ReferenceSet& before, const Environment& saved, SecretAccess& access)
{
    return prune_saved(before, saved, access);
}

std::expected<void, StoreError> prune_after_write(const ReferenceSet& before, const WorkspaceMeta& saved, SecretAccess& access)
{
    return prune_saved(before, saved, access);
}

ReferenceSet record_secret_refs(const StoredRequest& record)
{
    return refs_of(record);
}

ReferenceSet record_secret_refs(const FolderSettings& record)
{
    return refs_of(record);
}

ReferenceSet record_secret_refs(const Environment& record)
{
    return refs_of(record);
}

ReferenceSet record_secret_refs(const WorkspaceMeta& record)
{
    return refs_of(record);
}

}
