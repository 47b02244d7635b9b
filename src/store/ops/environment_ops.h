#pragma once

// Writing the three places where variables and inherited settings live:
// environment files (".env/<name>.env.yaml"), the global variables of the
// workspace file, and folder settings ("settings.yaml"). Every save works on
// a copy, moves secret values into the secret store, writes the file, and
// only then deletes the stored values that the file held before and the saved
// record no longer references. The caller gets the saved form back: secret
// values emptied, references filled in. Nothing is rolled back.

#include "codec/record.h"
#include "store/files/environment.h"
#include "store/files/folder_settings.h"
#include "store/secrets/secret_access.h"
#include "store/store_error.h"
#include "store/files/variable.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quoll::store {

struct SavedEnvironment {
    std::string path; // the file written, as text
    Environment environment;

    bool operator==(const SavedEnvironment&) const = default;
};

// "<root>/.env"; the disk is not consulted.
[[nodiscard]] std::filesystem::path environments_dir(const std::filesystem::path& root);

// "<root>/.env/<sanitize_name(name)>.env.yaml", without a clash check.
[[nodiscard]] std::filesystem::path environment_file(const std::filesystem::path& root, std::string_view name);

// Saves a copy under the first free file name for its `name` in the folder
// of `path`, treating an environment file already at `path` as its earlier
// version (removed when the name moved the environment to another file). A
// `path` whose name does not end in ".env.yaml" is refused with `Message`,
// since the save would otherwise remove whatever file it names.
[[nodiscard]] std::expected<SavedEnvironment, StoreError> save_environment(const std::filesystem::path& path,
    const Environment& environment, SecretAccess& access);

// A new, empty environment in the root's ".env" ("<name> (2)" when taken).
[[nodiscard]] std::expected<std::string, StoreError> create_environment(const std::filesystem::path& root,
    std::string_view name, SecretAccess& access);

// The environment at `path` under `new_name`; the file follows the name.
[[nodiscard]] std::expected<std::string, StoreError> rename_environment(const std::filesystem::path& path,
    std::string_view new_name, SecretAccess& access);

// "<name> copy" beside the source with a new id, no colour, and every secret
// value stored again under a fresh reference (a value that is gone gives an
// empty one).
[[nodiscard]] std::expected<std::string, StoreError> clone_environment(const std::filesystem::path& path,
    SecretAccess& access);

// Replaces the globals of the root's workspace file and keeps its name. A
// missing or broken workspace file fails the save; nothing is written then.
[[nodiscard]] std::expected<Variables, StoreError> save_globals(const std::filesystem::path& root,
    const Variables& globals, SecretAccess& access);

// Writes the folder's "settings.yaml" (creating the folder), or removes it
// when the settings are the empty ones. A settings file that cannot be read
// counts as referring to nothing.
[[nodiscard]] std::expected<FolderSettings, StoreError> save_folder_settings(const std::filesystem::path& folder,
    const FolderSettings& settings, SecretAccess& access);

// "<parent>/<sanitize_name(name)>", created when missing (an existing one is
// used as it is), with `settings` saved as its settings.
[[nodiscard]] std::expected<std::filesystem::path, StoreError> create_folder_with_settings(
    const std::filesystem::path& parent, std::string_view name, const FolderSettings& settings, SecretAccess& access);

}

template <>
struct quoll::codec::Record<quoll::store::SavedEnvironment> {
    using T = quoll::store::SavedEnvironment;
    static constexpr std::string_view name = "SavedEnvironment";
    static constexpr auto fields = std::tuple {
        field("path", &T::path).required(),
        field("environment", &T::environment).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::SavedEnvironment);
