#pragma once

// Whether a request's secret uses are allowed by the agent policy's bindings,
// and whether an agent's variable overrides would move the request.

#include "agent/policy/agent_policy.h"
#include "agent/policy/secret_use.h"
#include "engine/http/redirects.h"
#include "model/request.h"
#include "url/url.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoll::agent_policy {

// Why the secret uses are not allowed. Two violations are equal when kind
// and carried values are; the fields a kind does not carry stay default.
struct Violation {
    enum class Kind {
        Unbound,             // carries label
        OriginNotAllowed,    // carries label, origin
        PlacementNotAllowed, // carries label, placement
        InSchemeOrHost,      // carries label
        NotApproved,         // carries nothing
    };

    Kind kind = Kind::NotApproved;
    std::string label;
    std::string origin;
    Placement placement = Placement::Auth;

    [[nodiscard]] static Violation unbound(std::string label);
    [[nodiscard]] static Violation origin_not_allowed(std::string label, std::string origin);
    [[nodiscard]] static Violation placement_not_allowed(std::string label, Placement placement);
    [[nodiscard]] static Violation in_scheme_or_host(std::string label);
    [[nodiscard]] static Violation not_approved();

    // The sentence the agent and the user are shown.
    [[nodiscard]] std::string message() const;

    bool operator==(const Violation&) const = default;
};

// The URL's origin, ASCII-serialised: "scheme://host" with ":port" only for
// a port that is not the scheme's default; "null" for an opaque origin.
[[nodiscard]] std::string origin_of(const url::Url& target);

// For each use in order, the first failing rule: in the scheme or host; no
// binding for its reference; no origin pattern of the binding matching the
// target; its placement not among the binding's. Repeats are dropped.
[[nodiscard]] std::vector<Violation> check(const AgentPolicy& policy, const std::vector<SecretUse>& uses,
    const url::Url& target);

// Whether a request carrying approved secrets may follow a redirect to
// `target`: every use's secret has a binding that allows the target.
// Placements are not judged again: a redirect moves the request, it does not
// rearrange it.
[[nodiscard]] bool may_redirect(const std::map<std::string, Binding>& bindings, const std::vector<SecretUse>& uses,
    const url::Url& target);

// The engine's redirect guard for a send of approved secrets: `may_redirect`
// with the policy's bindings as they are now; a target that does not parse
// is refused.
[[nodiscard]] std::shared_ptr<const engine::RedirectGuard> secret_redirect_guard(const std::vector<SecretUse>& uses,
    const AgentPolicy& policy);

// The refusal text when the overrides (already applied in `with`) would move
// the request: a control character in a value used in the URL, a value used
// in the host, a path value that would leave its segment, a query value that
// would leave its pair, or a different target origin. An override equal to
// the value the request has without overrides is never refused.
[[nodiscard]] std::optional<std::string> check_overrides(const model::HttpRequestSpec& with,
    const model::HttpRequestSpec& without, const std::map<std::string, std::string>& overrides);

}
