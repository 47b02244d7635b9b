#pragma once

// The content-security policy of the front end's pages. Scripts, styles,
// images and fonts come only from the program's own origin; the page may
// connect only to that origin; frames, plug-in objects and form submissions
// are refused. When a page is served, the hashes of the front end's scripts
// (and fresh nonces for any nonce tokens in the page) join a "script-src"
// directive, so the page's own inline scripts run and no other inline script,
// inline handler or eval does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::context {

// A hash source as written into a directive: "'sha256-" + base64 + "'".
struct ScriptHash {
    enum class Kind {
        Script,
        Style,
    };
    Kind kind = Kind::Script;
    std::string_view source;
};

// Which directives the shell may extend when it serves a page.
struct PolicyLocks {
    // On: no directive may be changed.
    bool all = false;
    // Directives that stay as written.
    std::vector<std::string> directives;

    [[nodiscard]] bool locks(std::string_view directive) const;
};

struct SecuritySettings {
    std::optional<std::string> policy;
    PolicyLocks locks;
};

// The nine directives of the program's policy, in order, joined by "; ".
// connect-src names only the own origin: the bridge travels over the
// webview's script messages, which no directive governs, so no further
// address needs to be reachable from the page.
[[nodiscard]] std::string_view program_policy_text();
[[nodiscard]] SecuritySettings program_security_settings();

// Fixed texts that a page may hold where a fresh nonce should go; they cannot
// occur in a page by chance.
inline constexpr std::string_view SCRIPT_NONCE_TOKEN = "__QUOLL_SCRIPT_NONCE__";
inline constexpr std::string_view STYLE_NONCE_TOKEN = "__QUOLL_STYLE_NONCE__";

struct ServedPage {
    // The page text after nonce replacement (invalid UTF-8 replaced by U+FFFD).
    std::string body;
    // The "Content-Security-Policy" value; none when no policy is configured.
    std::optional<std::string> policy;
};

// Draws one nonce; the program's draws from the operating system's random
// source, tests may count.
using NonceSource = unsigned long long (*)();

// Builds the policy that goes with one page: the directives of the settings'
// policy (a repeated directive keeps its last occurrence), with the page's
// script hashes and nonces appended to "script-src" (created with "'self'"
// first when missing) and its style hashes and nonces to "style-src", except
// where the locks forbid it. A directive without hashes or nonces is left as
// it is. Directives keep the order in which they first appear.
[[nodiscard]] ServedPage serve_page(const SecuritySettings& settings, std::string_view page,
    const std::vector<ScriptHash>& hashes, NonceSource nonce);

[[nodiscard]] unsigned long long random_nonce();

}
