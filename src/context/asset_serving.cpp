/*
 * Answers front-end requests from the embedded asset table. A URI is first cut down to its path,
 * which is then decoded and tried against several keys; the first match supplies both the body and
 * the media type. HTML pages also pass through the security step, which may rewrite the body and
 * supplies a policy.
 */
#include "context/asset_serving.h"

#include "url/percent_encoding.h"
#include "util/utf8.h"

#include <array>
#include <utility>

namespace quoll::context {

std::string_view request_path(std::string_view uri)
{
    size_t scheme_end = uri.find("://");
    if (scheme_end != std::string_view::npos) {
        size_t path_start = uri.find('/', scheme_end + 3);
        uri = path_start == std::string_view::npos ? std::string_view {} : uri.substr(path_start);
    }
    size_t end = uri.find_first_of("?#");
    return uri.substr(0, end);
}

std::string_view media_type_of(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> TYPES { {
        { ".html", "text/html" },
        { ".js", "text/javascript" },
        { ".mjs", "text/javascript" },
        { ".css", "text/css" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".ico", "image/vnd.microsoft.icon" },
        { ".jpg", "image/jpeg" },
        { ".webp", "image/webp" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".txt", "text/plain" },
        { ".wasm", "application/wasm" },
    } };
    // Only the last segment is searched for a dot, so "v1.2/page" has no extension and counts as
    // HTML.
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "text/html";
    for (const auto& [extension, type] : TYPES) {
        // The comparison is case-sensitive: ".PNG" falls through to the general binary type.
        if (name.substr(dot) == extension)
            return type;
    }
    return "application/octet-stream";
}

AssetResponse serve_asset(const AssetTable& table, const SecuritySettings& security, std::string_view raw_path,
    NonceSource nonce)
{
    // Removes one slash, before decoding, so "/" becomes empty and ends up as index.html.
    if (raw_path.ends_with('/'))
        raw_path.remove_suffix(1);
    std::string path = utf8::to_valid(url::percent_decode(raw_path));
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // Order matters: "/settings" tries the exact name, then settings.html, then
    // settings/index.html, and last the main page, so unknown paths still load the front end.
    const std::array<std::string, 4> candidates {
        asset_key(path),
        asset_key(path + ".html"),
        asset_key(path + "/index.html"),
        asset_key("index.html"),
    };
    for (const auto& key : candidates) {
        auto bytes = table.get(key);
        if (!bytes)
            continue;
        AssetResponse response { 200, std::string(media_type_of(key)), std::move(*bytes), std::nullopt };
        // Other assets are returned without a policy.
        if (!key.ends_with(".html"))
            return response;
        auto page = serve_page(security, response.body, table.page_hashes(key), nonce);
        response.body = std::move(page.body);
        response.policy = std::move(page.policy);
        return response;
    }
    // Reached only when even index.html is absent from the table.
    return { 500, "text/plain", "asset not found: " + path, std::nullopt };
}

}
