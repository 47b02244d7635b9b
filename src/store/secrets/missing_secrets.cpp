/*
 * Finds secret references in workspace files that have no stored value. A recursive walk hands
 * each regular file to a reader chosen by file kind, which appends labelled references to one
 * shared list. Only when the whole walk has succeeded is that list checked against the secret
 * store, so a folder that cannot be listed ends the run before any lookup. The two halves can also
 * be called separately, with the list passed between them.
 */
#include "store/secrets/missing_secrets.h"

#include "codec/codec.h"
#include "store/files/environment.h"
#include "store/secrets/secret_walk_internal.h"
#include "store/files/folder_settings.h"
#include "store/files/stored_request.h"
#include "store/files/yaml_file.h"

#include <set>

namespace quoll::store {

// Version control, our own state folder and the former identity's: none of
// them holds workspace files.
static constexpr std::string_view UNSCANNED_FOLDERS[] = { ".git", ".quoll", ".larkspur" };

// Compares the whole last component, so "api/.git" matches and "api/.github" does not.
static bool is_unscanned(const std::filesystem::path& folder)
{
    for (auto name : UNSCANNED_FOLDERS) {
        if (folder.filename().native() == name)
            return true;
    }
    return false;
}

// A file that does not parse leaves `out` as it was and the walk goes on. Environments carry
// neither authentication nor TLS, hence the NoAuth and null arguments. Every enumerator returns
// inside the switch; a new SecretFileKind needs its own case, or control reaches std::unreachable,
// which is undefined behaviour.
static void scan_file(const std::filesystem::path& file, LabeledRefs& out)
{
    switch (secret_file_kind(file)) {
    case SecretFileKind::Environment: {
        auto environment = read_yaml<Environment>(file);
        if (environment)
            collect_labeled_refs(environment_owner(environment->name), environment->variables, model::NoAuth {}, nullptr, out);
        return;
    }
    case SecretFileKind::Request: {
        auto request = read_yaml<StoredRequest>(file);
        if (request)
            collect_labeled_refs(request->name, request->variables, request->auth, &request->tls, out);
        return;
    }
    case SecretFileKind::Settings: {
        auto settings = read_yaml<FolderSettings>(file);
        if (settings)
            collect_labeled_refs(settings_owner_of(file), settings->variables, settings->auth, nullptr, out);
        return;
    }
    case SecretFileKind::Other:
        return;
    }
    std::unreachable();
}

// On failure `out` keeps the references appended before the folder that could not be listed.
static std::expected<void, StoreError> scan_path(const std::filesystem::path& path, LabeledRefs& out)
{
    std::error_code error;
    // status follows links, so a linked file counts as regular here, and so does a start path that
    // is itself a link.
    auto status = std::filesystem::status(path, error);
    if (error)
        return {}; // gone, or a dangling link: nothing to report
    // Only regular files are read: opening a named pipe would block.
    if (std::filesystem::is_regular_file(status)) {
        scan_file(path, out);
        return {};
    }
    if (!std::filesystem::is_directory(status))
        return {};
    auto entries = list_folder(path);
    if (!entries)
        return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
        std::error_code link_error;
        // A linked folder may lead back into the tree; linked files are read.
        bool linked_folder = entry.is_symlink(link_error) && entry.is_directory(link_error);
        // Both tests apply to children only: the path the walk starts from is entered even if it
        // is a link or has one of the skipped names.
        if (linked_folder || is_unscanned(entry.path()))
            continue;
        if (auto scanned = scan_path(entry.path(), out); !scanned)
            return scanned;
    }
    return {};
}

std::expected<void, StoreError> scan_secret_refs(const std::filesystem::path& path, LabeledRefs& out)
{
    return scan_path(path, out);
}

std::expected<MissingSecrets, secrets::SecretError> missing_from_refs(const LabeledRefs& refs, SecretAccess& access)
{
    MissingSecrets missing;
    // The views point into the strings of `refs`, which stays unchanged for the whole call.
    std::set<std::string_view> seen;
    for (const auto& ref : refs) {
        if (ref.reference.empty() || !seen.insert(ref.reference).second)
            continue;
        auto stored = access.get(ref.reference);
        if (!stored)
            return std::unexpected(stored.error());
        // Only an absent value counts as missing; a stored empty string does not. With refs (a,
        // "X"), (a, "Y"), (b, "Z") and only b stored, the result is the single entry (a, "X").
        if (!*stored)
            missing.push_back({ ref.reference, ref.label });
    }
    return missing;
}

std::expected<MissingSecrets, StoreError> scan_missing_secrets(const std::filesystem::path& root, SecretAccess& access)
{
    LabeledRefs refs;
    if (auto scanned = scan_secret_refs(root, refs); !scanned)
        return std::unexpected(scanned.error());
    auto missing = missing_from_refs(refs, access);
    if (!missing)
        return std::unexpected(StoreError::from_secret(std::move(missing.error())));
    return std::move(*missing);
}

}

QUOLL_CODEC_DEFINE(quoll::store::MissingSecret);
