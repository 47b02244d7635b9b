#pragma once

// Where the update service looks for new versions and which key signs them:
// the "updater" entry of the plug-in settings.

#include "context/context_error.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quoll::context {

struct UpdateSettings {
    std::vector<std::string> endpoints;
    // Base64 of the two-line minisign public-key file.
    std::string pubkey;
};

// {"endpoints": ["https://…/latest/latest.json"], "pubkey": "…"}.
[[nodiscard]] nlohmann::ordered_json program_update_settings_json();

// Reads the settings as the update service does when it is registered:
// unknown keys ignored, "pubkey" required ("missing field `pubkey`"),
// "endpoints" defaulting to none, and every endpoint https ("The configured
// updater endpoint must use a secure protocol like `https`.").
[[nodiscard]] std::expected<UpdateSettings, ContextError> read_update_settings(const nlohmann::json& value);

// A feed on this machine in place of the maker's (a local mirror, or a
// test's loopback feed): QUOLL_UPDATE_FEED, an https URL on a loopback host,
// and optionally QUOLL_UPDATE_ROOTS, the PEM roots its certificate chains
// to. Only loopback hosts are taken, so the setting can never send the check
// across the network; packages are still verified with the built-in key.
struct LocalFeed {
    std::string endpoint;
    std::optional<std::filesystem::path> roots_file;
};

// None when `feed` is unset or empty; an error for a feed that is not https
// on a loopback host, or roots that are not a regular file.
[[nodiscard]] std::expected<std::optional<LocalFeed>, ContextError> local_feed(const char* feed, const char* roots);

}
