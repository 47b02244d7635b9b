/*
 * Decides at each redirect answer whether to go on, and builds the error texts around redirects
 * and URLs. `follow` writes to two recorders shared with the pipeline, each under its own mutex:
 * followed hops to one, a target refused by the guard to the other. `take_hops` later empties the
 * first, and `format_chain` turns such a list into text.
 */
#include "engine/http/redirects.h"

#include <algorithm>
#include <utility>

namespace quoll::engine {

// Beyond this many hops the chain text only counts the rest, so the error
// stays readable for long loops.
static constexpr size_t CHAIN_LINES_SHOWN = 10;

RedirectPolicy::RedirectPolicy(uint32_t limit, std::shared_ptr<const RedirectGuard> guard,
    std::shared_ptr<HopRecorder> hops, std::shared_ptr<RefusedRedirect> refused)
    : m_limit(limit)
    , m_guard(std::move(guard))
    , m_hops(std::move(hops))
    , m_refused(std::move(refused))
{
}

bool RedirectPolicy::follow(uint16_t status, const std::string& target, const std::vector<std::string>& visited)
{
    // `visited` always holds the request's own URL, so a limit of N follows
    // exactly N redirects. The guard is asked only once the limit allows.
    if (visited.size() > m_limit)
        return false;
    // A null pointer or an empty function means no guard, and every target within the limit is
    // followed; calling an empty std::function would throw.
    if (m_guard && *m_guard && !(*m_guard)(target)) {
        std::lock_guard lock(m_refused->mutex);
        m_refused->url = target;
        return false;
    }
    std::lock_guard lock(m_hops->mutex);
    m_hops->hops.push_back({ visited.empty() ? std::string() : visited.back(), status, target });
    return true;
}

std::vector<model::RedirectHop> take_hops(HopRecorder& recorder)
{
    std::lock_guard lock(recorder.mutex);
    return std::exchange(recorder.hops, {});
}

std::string format_chain(const std::vector<model::RedirectHop>& hops)
{
    if (hops.empty())
        return "  (no redirects followed)";
    std::string text;
    size_t shown = std::min(hops.size(), CHAIN_LINES_SHOWN);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += "\n";
        text += "  " + std::to_string(hops[i].status) + " " + hops[i].url + " → " + hops[i].location;
    }
    // Twelve hops give ten lines and then "… 2 more".
    if (hops.size() > CHAIN_LINES_SHOWN)
        text += "\n  … " + std::to_string(hops.size() - CHAIN_LINES_SHOWN) + " more";
    return text;
}

EngineError invalid_url(std::string_view url)
{
    std::vector<std::string> references;
    size_t at = 0;
    for (;;) {
        size_t open = url.find("{{", at);
        if (open == std::string_view::npos)
            break;
        size_t close = url.find("}}", open + 2);
        // An opening without its closing braces ends the scan; references found before it still
        // count.
        if (close == std::string_view::npos)
            break;
        std::string reference(url.substr(open, close + 2 - open));
        if (std::find(references.begin(), references.end(), reference) == references.end())
            references.push_back(std::move(reference));
        at = close + 2;
    }
    if (references.empty())
        return EngineError::invalid_url(std::string(url));
    std::string joined;
    for (const auto& reference : references)
        joined += (joined.empty() ? "" : ", ") + reference;
    // The verb agrees with the number of distinct references: "{{a}}/{{b}}/{{a}}" gives "{{a}},
    // {{b}}" and "have".
    return EngineError::unresolved_variables(std::move(joined), std::string(url),
        references.size() == 1 ? "has" : "have");
}

}
