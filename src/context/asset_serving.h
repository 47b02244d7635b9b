#pragma once

// Answers the window's requests to the front end's own origin from the
// embedded files: a route that names no file falls back to the entry page,
// and a page goes out with the policy extended by its script hashes.

#include "context/asset_table.h"
#include "context/security_policy.h"

#include <optional>
#include <string>
#include <string_view>

namespace quoll::context {

struct AssetResponse {
    int status = 200;
    std::string media_type;
    std::string body;
    // The "Content-Security-Policy" header; pages only.
    std::optional<std::string> policy;

    bool operator==(const AssetResponse&) const = default;
};

// The path part of a request address: after scheme and host, before "?" or "#".
[[nodiscard]] std::string_view request_path(std::string_view uri);

// Serves `path` (the request address's path part, still percent-encoded).
// Keys tried in order: the path, the path + ".html", the path +
// "/index.html", "index.html"; when none has bytes, status 500 with
// "asset not found: " and the decoded path.
[[nodiscard]] AssetResponse serve_asset(const AssetTable& table, const SecuritySettings& security,
    std::string_view path, NonceSource nonce = &random_nonce);

// The media type for a file name, by its extension.
[[nodiscard]] std::string_view media_type_of(std::string_view path);

}
