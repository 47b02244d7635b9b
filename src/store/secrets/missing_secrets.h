#pragma once

#include "codec/record.h"
#include "store/secrets/secret_access.h"
#include "store/secrets/secret_refs.h"
#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

// Finding the secret references of a workspace that have no stored value,
// each with the label that tells the user where it is used.
namespace quoll::store {

// Written as a JSON object with exactly these two keys; never read.
struct MissingSecret {
    std::string reference;
    std::string label;

    bool operator==(const MissingSecret&) const = default;
};
using MissingSecrets = std::vector<MissingSecret>;

// Appends the labelled references of the files at `path` and below it, in
// name order: environment files (owner "env <name>"), request files (owner
// the request's name) and folder settings (owner "<folder> settings"). The
// folders ".git", ".quoll" and ".larkspur" are not entered, nor are symbolic
// links to folders. Files that cannot be read or parsed give nothing, and a
// path that does not exist gives nothing. Failing to list a folder is `Io`
// naming it. The workspace file's global variables are never labelled.
[[nodiscard]] std::expected<void, StoreError> scan_secret_refs(const std::filesystem::path& path, LabeledRefs& out);

// The references with nothing stored, in order of first appearance; an empty
// reference is skipped and a repeated one keeps its first label. The first
// failing read ends the lookup with its error.
[[nodiscard]] std::expected<MissingSecrets, secrets::SecretError> missing_from_refs(const LabeledRefs& refs,
    SecretAccess& access);

// Scans the tree under `root` and looks up what is missing; a secret-store
// failure is `Secret`.
[[nodiscard]] std::expected<MissingSecrets, StoreError> scan_missing_secrets(const std::filesystem::path& root,
    SecretAccess& access);

}

template <>
struct quoll::codec::Record<quoll::store::MissingSecret> {
    using T = quoll::store::MissingSecret;
    static constexpr std::string_view name = "MissingSecret";
    static constexpr auto fields = std::tuple {
        field("reference", &T::reference),
        field("label", &T::label),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::MissingSecret);
