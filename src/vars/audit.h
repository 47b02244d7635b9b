#pragma once

// The variable audit of a workspace's globals and environments: variables no
// request or folder settings file refers to, variables without a value, and
// keys holding the same value in several scopes; and the two clean-ups that
// remove the unused or unset ones and save the files again.

#include "model/audit.h"
#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace quoll::audit {

// The label of the global scope in reports; environments go by their names.
inline constexpr std::string_view GLOBALS_LABEL = "Globals";
// The `env_id` that selects the global variables alone.
inline constexpr std::string_view GLOBALS_SELECTION = "globals";

// `env_id`: absent selects every scope, "globals" the global variables, any
// other text the environment with that id (none at all when no environment
// has it). Usage counts in every ".request.yaml" and "settings.yaml" below
// the root: "{{key}}" written without spaces, or the key in single or double
// quotes. Fails with the opening's error, or "variable audit scan error: {}".
[[nodiscard]] std::expected<model::AuditReport, store::StoreError> audit_variables(
    const std::filesystem::path& root, const std::optional<std::string>& env_id);

// Removes the selected scopes' variables whose keys are in `keys` and saves
// every selected scope, even one that lost nothing: the globals first, then
// the environments in workspace order. Does nothing for an empty set (the
// workspace is not even opened). The first failed save ends the operation;
// scopes saved before it stay saved.
[[nodiscard]] std::expected<void, store::StoreError> remove_vars(
    const std::filesystem::path& root, const std::optional<std::string>& env_id, const std::set<std::string>& keys);

// The audit's unused keys removed from the selected scopes.
[[nodiscard]] std::expected<void, store::StoreError> remove_unused_variables(
    const std::filesystem::path& root, const std::optional<std::string>& env_id);

// Exactly the unset variables of each selected scope removed; a variable of
// the same key that holds a value stays. Writes nothing when none is unset.
[[nodiscard]] std::expected<void, store::StoreError> remove_unset_variables(
    const std::filesystem::path& root, const std::optional<std::string>& env_id);
}
