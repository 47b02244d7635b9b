#pragma once

// Where the update service looks for new versions and which key signs them:
// the "updater" entry of the plug-in settings.

#include <nlohmann/json.hpp>

#include <expected>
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
[[nodiscard]] std::expected<UpdateSettings, std::string> read_update_settings(const nlohmann::json& value);

}
