#pragma once

// What a folder, or the workspace root, gives every request beneath it. It
// lives in the folder's "settings.yaml"; a missing file means the empty
// settings, which the store never writes out.

#include "codec/record.h"
#include "model/auth.h"
#include "model/key_value.h"
#include "store/files/variable.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::store {

inline constexpr std::string_view FOLDER_SETTINGS_FILE_NAME = "settings.yaml";

struct FolderSettings {
    Variables variables;
    model::Auth auth = model::InheritAuth {}; // inherit: the folder sets none of its own
    model::KeyValues headers;
    std::string pre_script;
    std::string post_script;
    // Unset: the folder leaves the value to the levels around it. A set value,
    // 0 and false included, is a setting of its own.
    std::optional<uint64_t> timeout_ms;
    std::optional<bool> follow_redirects;
    std::optional<uint32_t> max_redirects;

    bool operator==(const FolderSettings&) const = default;
};

// The folder's settings, leniently: a "settings.yaml" that is missing, cannot
// be read or does not parse gives the empty settings, and nothing is
// reported, so that one damaged file never stops a scan or a resolution.
[[nodiscard]] FolderSettings read_folder_settings(const std::filesystem::path& folder);

}

template <>
struct quoll::codec::Record<quoll::store::FolderSettings> {
    using T = quoll::store::FolderSettings;
    static constexpr std::string_view name = "FolderSettings";
    static constexpr auto fields = std::tuple {
        field("variables", &T::variables),
        field("auth", &T::auth),
        field("headers", &T::headers),
        field("preScript", &T::pre_script),
        field("postScript", &T::post_script),
        field("timeoutMs", &T::timeout_ms).omit_when(if_absent),
        field("followRedirects", &T::follow_redirects).omit_when(if_absent),
        field("maxRedirects", &T::max_redirects).omit_when(if_absent),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::FolderSettings);
