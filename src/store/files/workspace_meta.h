#pragma once

// The workspace file, "quoll.workspace.yaml" in the root folder: a folder is a
// workspace exactly when it holds this file.

#include "codec/record.h"
#include "store/files/variable.h"

#include <string>
#include <string_view>

namespace quoll::store {

inline constexpr std::string_view WORKSPACE_FILE_NAME = "quoll.workspace.yaml";

struct WorkspaceMeta {
    std::string name; // the workspace's display name
    Variables globals; // secret ones hold references only

    bool operator==(const WorkspaceMeta&) const = default;
};

}

template <>
struct quoll::codec::Record<quoll::store::WorkspaceMeta> {
    using T = quoll::store::WorkspaceMeta;
    static constexpr std::string_view name = "WorkspaceMeta";
    static constexpr auto fields = std::tuple {
        field("name", &T::name).required(),
        field("globals", &T::globals),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::WorkspaceMeta);
