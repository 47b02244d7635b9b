/*
 * Supplies the built-in updater settings as JSON, reads such settings into a checked structure,
 * and vets an optional feed on this machine that may stand in for the configured one. The reader
 * and the feed check share no state and stop at the first problem, which they return as a
 * ContextError. An unset feed is a normal result, not an error.
 */
#include "context/update_settings.h"

namespace quoll::context {

// Whoever publishes the program's updates holds the private half of this key.
static constexpr std::string_view UPDATE_PUBLIC_KEY
    = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTBGODdFMDVFRkM0NUY5MgpSV1NTWDhUdkJYNzRrT1NNb3QxWEZtOFNtQTBTUzFCb3ZqZUMrazd0M09HcnNmK2t2MUxaTUVYOQo=";
static constexpr std::string_view UPDATE_ENDPOINT = "https://updates.quollapp.dev/latest/latest.json";

nlohmann::ordered_json program_update_settings_json()
{
    // The ordered type keeps insertion order, so "endpoints" is written before "pubkey".
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    settings["endpoints"] = nlohmann::ordered_json::array({ std::string(UPDATE_ENDPOINT) });
    settings["pubkey"] = std::string(UPDATE_PUBLIC_KEY);
    return settings;
}

static ContextError invalid_settings(std::string reason)
{
    return { ContextError::Code::InvalidUpdateSettings, std::move(reason) };
}

static bool is_https(const std::string& url)
{
    return url.starts_with("https://");
}

std::expected<UpdateSettings, ContextError> read_update_settings(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::unexpected(invalid_settings("invalid type: expected the updater settings as an object"));
    UpdateSettings settings;
    auto pubkey = value.find("pubkey");
    if (pubkey == value.end())
        return std::unexpected(invalid_settings("missing field `pubkey`"));
    if (!pubkey->is_string())
        return std::unexpected(invalid_settings("invalid type: expected `pubkey` as a string"));
    settings.pubkey = pubkey->get<std::string>();
    // A missing list leaves the endpoints empty, but a null value is present and not an array, so
    // it is an error.
    if (auto endpoints = value.find("endpoints"); endpoints != value.end()) {
        if (!endpoints->is_array())
            return std::unexpected(invalid_settings("invalid type: expected `endpoints` as a list of URLs"));
        for (const auto& endpoint : *endpoints) {
            if (!endpoint.is_string())
                return std::unexpected(invalid_settings("invalid type: expected `endpoints` as a list of URLs"));
            settings.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    // Runs after the whole list has been read, so a wrongly typed entry is reported ahead of an
    // insecure address, whatever their order.
    for (const auto& endpoint : settings.endpoints) {
        if (!is_https(endpoint))
            return std::unexpected(ContextError { ContextError::Code::InsecureUpdateEndpoint, {} });
    }
    return settings;
}

static bool loopback_host(std::string_view host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::expected<std::optional<LocalFeed>, ContextError> local_feed(const char* feed, const char* roots)
{
    // With no feed the roots are not looked at, so a bad roots path alone raises no error.
    if (!feed || !*feed)
        return std::nullopt;
    std::string_view url(feed);
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme))
        return std::unexpected(ContextError { ContextError::Code::LocalFeedNotHttps, {} });
    std::string_view authority = url.substr(scheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return std::unexpected(ContextError { ContextError::Code::LocalFeedNotLocal, {} });
    std::string_view host = authority;
    // Drops a port, but not a piece of an IPv6 address: the last colon of "[::1]" has a "]" after
    // it, so the host stays whole, while "[::1]:8443" is cut to "[::1]".
    if (auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos)
        host = host.substr(0, colon);
    if (!loopback_host(host))
        return std::unexpected(ContextError { ContextError::Code::LocalFeedNotLocal, {} });
    LocalFeed local { std::string(url), std::nullopt };
    if (roots && *roots) {
        // With an error code passed in, a failed file query does not throw but gives false, so a
        // missing or unreadable path is reported like a folder.
        std::error_code error;
        if (!std::filesystem::is_regular_file(roots, error))
            return std::unexpected(ContextError { ContextError::Code::RootsNotAFile, roots });
        local.roots_file = std::filesystem::path(roots);
    }
    return local;
}

}
