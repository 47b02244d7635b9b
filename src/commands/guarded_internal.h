#pragma once

// The first step of every command that names a workspace path: the guard
// check. What the command then acts on is the path the guard returned (dots
// removed, checked against the open root), never the caller's text: a ".."
// after a linked folder would otherwise lead the file system outside the
// workspace that the check saw.

#include "store/store_error.h"
#include "store/workspace_guard.h"

#include <expected>
#include <filesystem>
#include <string>
#include <type_traits>

namespace quoll::commands {

template <class T> struct Guarded {
    using Type = std::expected<T, store::StoreError>;
};
template <class T> struct Guarded<std::expected<T, store::StoreError>> {
    using Type = std::expected<T, store::StoreError>;
};

// `act(checked path)`, or the guard's error when the path is refused. A
// result that cannot fail is wrapped as a success.
template <class Act>
auto on_guarded(const workspace::WorkspaceGuard& guard, const std::string& path, Act&& act) ->
    typename Guarded<std::invoke_result_t<Act, const std::filesystem::path&>>::Type
{
    auto checked = guard.ensure_inside(path);
    if (!checked)
        return std::unexpected(checked.error());
    return act(*checked);
}

}
