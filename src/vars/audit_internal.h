#pragma once

#include "store/scan/open_workspace.h"
#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quoll::audit {

// The files whose text can use a variable: every regular file named
// "*.request.yaml" or "settings.yaml" at any depth, hidden folders included,
// symbolic links not followed; unreadable entries skipped.
[[nodiscard]] std::vector<std::filesystem::path> files_to_scan(const std::filesystem::path& root);

// The keys of `keys` that occur in some file in one of their use forms. One
// automaton for every key, one read a file, files in parallel.
[[nodiscard]] std::expected<std::set<std::string>, store::StoreError> used_keys(
    const std::vector<std::filesystem::path>& files, const std::vector<std::string>& keys);

// One scope a clean-up writes back: the globals (`environment` empty) or the
// environment at that index, with the variables it keeps, in their order.
struct ScopeEdit {
    std::optional<size_t> environment;
    store::Variables kept;

    bool operator==(const ScopeEdit&) const = default;
};

// The scopes the selection names, in saving order (globals first, then the
// environments in workspace order), each without the variables `remove`
// picks. Every selected scope is listed, even one that loses nothing; an
// unknown environment id lists none.
[[nodiscard]] std::vector<ScopeEdit> plan_removal(const store::Workspace& workspace,
    const std::optional<std::string>& env_id, const std::function<bool(const store::Variable&)>& remove);

}
