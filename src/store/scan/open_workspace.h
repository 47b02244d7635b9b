#pragma once

// Opening a workspace folder into one record: its name and globals, the tree
// of folders and requests, the environments, the root's settings and the
// labelled secret references the user may have to fill in. Every front door
// opens a workspace this way before it does anything with it.

#include "codec/record.h"
#include "store/files/environment.h"
#include "store/files/folder_settings.h"
#include "store/secrets/missing_secrets.h"
#include "store/scan/node.h"
#include "store/secrets/secret_access.h"
#include "store/secrets/secret_refs.h"
#include "store/store_error.h"
#include "store/files/variable.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quoll::store {

inline constexpr std::string_view ENVIRONMENT_FOLDER_NAME = ".env";
inline constexpr std::string_view ENVIRONMENT_FILE_SUFFIX = ".env.yaml";

struct Workspace {
    std::string root; // as the caller gave it, not made absolute or canonical
    std::string name;
    Variables globals;
    std::vector<Node> nodes; // the root's children in display order
    std::vector<Environment> environments;
    std::vector<std::string> environment_paths; // at the same indices
    FolderSettings root_settings;
    // Null as opened; filled by `resolve_missing_secrets`.
    std::optional<MissingSecrets> missing_secrets;
    // Gathered while opening and taken out by `resolve_missing_secrets`; not
    // part of the JSON form.
    LabeledRefs labeled_refs;
};

// Upgrades a legacy layout, then reads the workspace file, the tree (through
// the scan cache), the environments of ".env" and the labelled references,
// and writes the scan cache file back when the tree changed. Changes nothing
// else on disk. Fails with the first failure: NotWorkspace, or Io / YamlParse
// naming the file or folder concerned; there is no partial workspace.
[[nodiscard]] std::expected<Workspace, StoreError> open_workspace(const std::filesystem::path& root);

// Moves the labelled references out of `workspace` and sets `missing_secrets`
// to those without a stored value. On failure `missing_secrets` stays null.
[[nodiscard]] std::expected<void, secrets::SecretError> resolve_missing_secrets(Workspace& workspace, SecretAccess& access);

}

template <>
struct quoll::codec::Record<quoll::store::Workspace> {
    using T = quoll::store::Workspace;
    static constexpr std::string_view name = "Workspace";
    static constexpr auto fields = std::tuple {
        field("root", &T::root).required(),
        field("name", &T::name).required(),
        field("globals", &T::globals),
        field("nodes", &T::nodes),
        field("environments", &T::environments),
        field("environmentPaths", &T::environment_paths),
        field("rootSettings", &T::root_settings),
        field("missingSecrets", &T::missing_secrets),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::Workspace);
