#include "context/update_settings.h"

namespace quoll::context {

// Whoever publishes the program's updates holds the private half of this key.
static constexpr std::string_view UPDATE_PUBLIC_KEY
    = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTBGODdFMDVFRkM0NUY5MgpSV1NTWDhUdkJYNzRrT1NNb3QxWEZtOFNtQTBTUzFCb3ZqZUMrazd0M09HcnNmK2t2MUxaTUVYOQo=";
static constexpr std::string_view UPDATE_ENDPOINT = "https://updates.quollapp.dev/latest/latest.json";

nlohmann::ordered_json program_update_settings_json()
{
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    settings["endpoints"] = nlohmann::ordered_json::array({ std::string(UPDATE_ENDPOINT) });
    settings["pubkey"] = std::string(UPDATE_PUBLIC_KEY);
    return settings;
}

static bool is_https(const std::string& url)
{
    return url.starts_with("https://");
}

std::expected<UpdateSettings, std::string> read_update_settings(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::unexpected("invalid type: expected the updater settings as an object");
    UpdateSettings settings;
    auto pubkey = value.find("pubkey");
    if (pubkey == value.end())
        return std::unexpected("missing field `pubkey`");
    if (!pubkey->is_string())
        return std::unexpected("invalid type: expected `pubkey` as a string");
    settings.pubkey = pubkey->get<std::string>();
    if (auto endpoints = value.find("endpoints"); endpoints != value.end()) {
        if (!endpoints->is_array())
            return std::unexpected("invalid type: expected `endpoints` as a list of URLs");
        for (const auto& endpoint : *endpoints) {
            if (!endpoint.is_string())
                return std::unexpected("invalid type: expected `endpoints` as a list of URLs");
            settings.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    for (const auto& endpoint : settings.endpoints) {
        if (!is_https(endpoint))
            return std::unexpected("The configured updater endpoint must use a secure protocol like `https`.");
    }
    return settings;
}

}
