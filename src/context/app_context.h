#pragma once

// The one record the desktop shell is started with: compiled settings, the
// package identity, the default window icon, the window permissions and the
// embedded front end. Built once, from constants only (no file, environment
// variable or argument), on a thread of its own with an 8 MiB stack.

#include "context/asset_table.h"
#include "context/context_error.h"
#include "context/security_policy.h"
#include "context/semver.h"
#include "context/window_permissions.h"
#include "context/window_settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::context {

struct ShellSettings {
    std::string app_name;
    std::string app_version;
    std::string app_id;
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    // Plug-in name to that plug-in's settings; only "updater".
    nlohmann::ordered_json plugin_settings;
};

struct PackageIdentity {
    std::string name;
    Version version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

// Rows top to bottom, 4 bytes a pixel (red, green, blue, alpha).
struct WindowIcon {
    std::span<const uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct AppContext {
    ShellSettings settings;
    PackageIdentity package;
    WindowIcon default_window_icon;
    WindowPermissions permissions;
    const AssetTable* assets = nullptr;
};

// The desktop application's own version; the core's is another.
inline constexpr std::string_view APP_VERSION = "2.1.0";
inline constexpr std::string_view PRODUCT_NAME = "Quoll";

// The product's icon: an opaque black rounded square with a teal mark.
[[nodiscard]] WindowIcon default_window_icon();

// Builds the record on the calling thread.
[[nodiscard]] AppContext build_app_context(const AssetTable& assets);

// The stack the context is built on: the record and its settings are
// assembled on it before moving to the caller.
inline constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// Builds the record on a new thread with an 8 MiB stack and waits for it.
// The error is the start-up's own message: the thread could not be created
// ("unable to create thread with 8MiB stack: …") or the building failed.
[[nodiscard]] std::expected<AppContext, ContextError> build_on_context_thread(const AssetTable& assets);

}
