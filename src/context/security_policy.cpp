/*
 * Holds the program's content-security policy and fits it to each page as it is served. serve_page
 * parses the policy text into an ordered directive map, swaps nonce tokens in the page for fresh
 * numbers, adds those nonces and the page's hashes to the script and style directives, and writes
 * the map back as text. The map is built anew for each page, so nonces never carry over from one
 * page to the next.
 */
#include "context/security_policy.h"

#include "util/utf8.h"
#include "util/white_space.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

namespace quoll::context {

bool PolicyLocks::locks(std::string_view directive) const
{
    return all || std::find(directives.begin(), directives.end(), directive) != directives.end();
}

std::string_view program_policy_text()
{
    return "default-src 'self'; img-src 'self' data: blob:; font-src 'self' data:; "
           "style-src 'self' 'unsafe-inline'; connect-src 'self'; object-src 'none'; "
           "frame-src 'none'; base-uri 'self'; form-action 'none'";
}

SecuritySettings program_security_settings()
{
    // The locks are empty, so both "script-src" and "style-src" may be extended.
    return { std::string(program_policy_text()), {} };
}

unsigned long long random_nonce()
{
    unsigned long long value = 0;
    randombytes_buf(&value, sizeof value);
    return value;
}

namespace {

// Directive name to sources, in first-appearance order.
struct DirectiveMap {
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;

    // Adds the directive when it is missing, so a mere lookup can change the written policy. The
    // returned reference holds only until the next new name, because growing the vector may move
    // its entries.
    std::vector<std::string>& operator[](std::string_view name)
    {
        for (auto& [key, sources] : entries) {
            if (key == name)
                return sources;
        }
        entries.emplace_back(std::string(name), std::vector<std::string> {});
        return entries.back().second;
    }
    [[nodiscard]] bool contains(std::string_view name) const
    {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == name; });
    }
};

}

static std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        // Empty pieces are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty
        // piece. The result therefore has at least one element, which parse_policy needs when it
        // takes the first word.
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// A malformed text is not refused: every piece between two ";" becomes a
// directive, whatever it holds.
static DirectiveMap parse_policy(std::string_view text)
{
    DirectiveMap map;
    for (std::string_view piece : split(text, ';')) {
        auto words = split(white_space::trim(piece), ' ');
        auto& sources = map[words.front()];
        // Assigning rather than appending lets a repeated directive's last sources win while it
        // keeps its first position.
        sources.assign(words.begin() + 1, words.end());
    }
    return map;
}

// Replaces each token occurrence by a fresh nonce, returning the nonces in
// the order of the occurrences.
static std::vector<std::string> replace_nonces(std::string& page, std::string_view token, NonceSource nonce)
{
    std::vector<std::string> drawn;
    size_t at = 0;
    // Each occurrence gets its own number, and the search resumes behind the inserted digits. The
    // token must not be empty, or the loop would not end.
    while ((at = page.find(token, at)) != std::string::npos) {
        drawn.push_back(std::to_string(nonce()));
        page.replace(at, token.size(), drawn.back());
        at += drawn.back().size();
    }
    return drawn;
}

static void extend_directive(DirectiveMap& map, std::string_view directive, const std::vector<std::string>& nonces,
    const std::vector<std::string_view>& hashes)
{
    // Returning before the map is touched keeps an absent directive absent. It also matters for
    // "style-src": browsers ignore 'unsafe-inline' once a nonce or hash stands beside it, so
    // inline styles keep working only while nothing is added.
    if (nonces.empty() && hashes.empty())
        return;
    auto& sources = map[directive];
    // A "script-src" directive replaces "default-src" for scripts, so without 'self' the program's
    // own script files would be blocked as soon as the directive is created.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
        sources.push_back("'self'");
    for (const auto& value : nonces)
        sources.push_back("'nonce-" + value + "'");
    for (auto hash : hashes)
        sources.emplace_back(hash);
}

static std::string write_policy(const DirectiveMap& map)
{
    std::string out;
    for (const auto& [name, sources] : map.entries) {
        if (!out.empty())
            out += "; ";
        out += name;
        out += ' ';
        for (size_t i = 0; i < sources.size(); ++i) {
            if (i > 0)
                out += ' ';
            out += sources[i];
        }
    }
    return out;
}

ServedPage serve_page(const SecuritySettings& settings, std::string_view page, const std::vector<ScriptHash>& hashes,
    NonceSource nonce)
{
    ServedPage served { utf8::to_valid(page), std::nullopt };
    // Without a policy the page goes out with its nonce tokens still in place.
    if (!settings.policy)
        return served;

    DirectiveMap map = parse_policy(*settings.policy);
    std::vector<std::string_view> script_hashes;
    std::vector<std::string_view> style_hashes;
    for (const auto& hash : hashes)
        (hash.kind == ScriptHash::Kind::Script ? script_hashes : style_hashes).push_back(hash.source);

    // A locked directive skips both steps, so its tokens stay in the page and its hashes are
    // dropped. Unlocked, the program's policy has no "script-src", so one script hash adds ";
    // script-src 'self' 'sha256-…'" at the end.
    if (!settings.locks.locks("script-src")) {
        auto nonces = replace_nonces(served.body, SCRIPT_NONCE_TOKEN, nonce);
        extend_directive(map, "script-src", nonces, script_hashes);
    }
    if (!settings.locks.locks("style-src")) {
        auto nonces = replace_nonces(served.body, STYLE_NONCE_TOKEN, nonce);
        extend_directive(map, "style-src", nonces, style_hashes);
    }
    served.policy = write_policy(map);
    return served;
}

}
