/*
 * Deletes stored secret values at three scales: the difference between two reference sets, the
 * references of one record, and those of a whole file tree. The tree walk reads each file it
 * recognises and passes its record to the single-record deletion, turning secret-store errors into
 * store errors on the way. The references are known only from the files, which is why the walk has
 * to run while they still exist.
 */
#include "store/secrets/secret_delete.h"

#include "store/files/environment.h"
#include "store/files/folder_settings.h"
#include "store/secrets/secret_walk_internal.h"
#include "store/files/stored_request.h"
#include "store/files/yaml_file.h"

namespace quoll::store {

// With before {a, b} and after {b, c}, only a is removed; c is never touched, since the loop runs
// over `before` alone.
std::expected<void, secrets::SecretError> prune_abandoned_secrets(const ReferenceSet& before, const ReferenceSet& after,
    SecretAccess& access)
{
    for (const auto& reference : before) {
        if (after.contains(reference))
            continue;
        if (auto removed = access.remove(reference); !removed)
            return removed;
    }
    return {};
}

std::expected<void, secrets::SecretError> delete_item_secrets(const Variables& variables, const model::Auth& auth,
    const model::TlsConfig* tls, SecretAccess& access)
{
    // All references are copied out before the first removal. One that occurs twice is simply
    // removed twice, which is harmless because removing an absent value is no error.
    std::vector<std::string> references;
    for (const auto& variable : variables) {
        if (variable.secret && !variable.reference.empty())
            references.push_back(variable.reference);
    }
    for (auto& reference : auth_secret_refs(auth))
        references.push_back(std::move(reference));
    if (tls) {
        for (const auto* reference : { &tls->client_cert_password_ref, &tls->client_key_pem_ref }) {
            if (!reference->empty())
                references.push_back(*reference);
        }
    }
    for (const auto& reference : references) {
        if (auto removed = access.remove(reference); !removed)
            return removed;
    }
    return {};
}

// An unparsable file counts as success, so one broken file does not stop the purge of its
// siblings; only a failing secret store does.
static std::expected<void, StoreError> purge_file(const std::filesystem::path& file, SecretAccess& access)
{
    switch (secret_file_kind(file)) {
    case SecretFileKind::Environment: {
        auto environment = read_yaml<Environment>(file);
        if (!environment)
            return {};
        return as_store_error(delete_item_secrets(environment->variables, model::NoAuth {}, nullptr, access));
    }
    case SecretFileKind::Request: {
        auto request = read_yaml<StoredRequest>(file);
        if (!request)
            return {};
        return as_store_error(delete_item_secrets(request->variables, request->auth, &request->tls, access));
    }
    case SecretFileKind::Settings: {
        auto settings = read_yaml<FolderSettings>(file);
        if (!settings)
            return {};
        return as_store_error(delete_item_secrets(settings->variables, settings->auth, nullptr, access));
    }
    case SecretFileKind::Other:
        return {};
    }
    std::unreachable();
}

std::expected<void, StoreError> purge_secrets(const std::filesystem::path& path, SecretAccess& access)
{
    std::error_code error;
    // symlink_status describes the link itself, where status would describe its target and the
    // link test below could never be true. Children pass through this same check on recursion, so
    // links at any depth are skipped.
    auto status = std::filesystem::symlink_status(path, error);
    if (error || std::filesystem::is_symlink(status))
        return {};
    // Only regular files are read: opening a named pipe would block.
    if (std::filesystem::is_regular_file(status))
        return purge_file(path, access);
    if (!std::filesystem::is_directory(status))
        return {};
    auto entries = list_folder(path);
    if (!entries)
        return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
        if (auto purged = purge_secrets(entry.path(), access); !purged)
            return purged;
    }
    return {};
}

}
