#pragma once

// Finding a saved request from what a person types: a path, a request's name
// or its slug. The command line's `run` uses it, and every other front door
// that names a request the same way.

#include "store/scan/open_workspace.h"
#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <string_view>

namespace quoll::store {

// The request of the tree that `argument` names: its name with ASCII case
// ignored, `slug` of its name, or its file name without ".request.yaml",
// each against `slug(argument)` where a slug is compared. Fails with
// RequestNotFound, or RequestAmbiguous listing every match in tree order.
[[nodiscard]] std::expected<std::filesystem::path, StoreError> find_request_in(
    const Workspace& workspace, std::string_view argument);

// The argument as a path to a regular file (as typed, then under the root,
// then under the root with ".request.yaml" added); nothing when none names
// one, so the caller looks in the tree. Looks only at those three paths.
[[nodiscard]] std::optional<std::filesystem::path> find_request_file(
    const std::filesystem::path& root, std::string_view argument);

}
