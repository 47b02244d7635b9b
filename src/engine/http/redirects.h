#pragma once

// The redirect policy of the engine's HTTP client and the texts made from
// the hops it records. libcurl never follows a redirect itself: the client
// asks the policy at each redirect answer (RFC 9110 §15.4).

#include "engine/engine_error.h"
#include "model/response_parts.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::engine {

// Asked before a redirect is followed; false refuses the target.
using RedirectGuard = std::function<bool(std::string_view url)>;

// The hops the policy follows, shared between the client and the pipeline.
struct HopRecorder {
    std::mutex mutex;
    std::vector<model::RedirectHop> hops;
};

// The target a guard refused, when it refused one.
struct RefusedRedirect {
    std::mutex mutex;
    std::optional<std::string> url;
};

class RedirectPolicy {
public:
    RedirectPolicy(uint32_t limit, std::shared_ptr<const RedirectGuard> guard, std::shared_ptr<HopRecorder> hops,
        std::shared_ptr<RefusedRedirect> refused);

    // For one redirect answer: `visited` holds the request's own URL first
    // and each followed target after it. True follows (and records the hop);
    // false stops the exchange: the limit is reached, or the guard refused
    // the target (which is then noted in the refused cell).
    [[nodiscard]] bool follow(uint16_t status, const std::string& target, const std::vector<std::string>& visited);

private:
    uint32_t m_limit;
    std::shared_ptr<const RedirectGuard> m_guard;
    std::shared_ptr<HopRecorder> m_hops;
    std::shared_ptr<RefusedRedirect> m_refused;
};

// Empties the recorder and returns what it held.
[[nodiscard]] std::vector<model::RedirectHop> take_hops(HopRecorder& recorder);

// "  301 a → b" lines for the first ten hops, then "  … N more"; joined by
// line feeds without one at the end; "  (no redirects followed)" when empty.
[[nodiscard]] std::string format_chain(const std::vector<model::RedirectHop>& hops);

// The error for a URL text that does not parse: UnresolvedVariables naming
// the "{{...}}" references it still holds, each once, or InvalidUrl.
[[nodiscard]] EngineError invalid_url(std::string_view url);

}
