/*
 * Judges a request's secret uses against the policy's bindings, and an agent's variable overrides
 * against the request they were applied to. `check` asks `violation_of` about each use and gathers
 * the distinct refusals. `may_redirect` repeats only the binding and origin tests for a new
 * target, and `secret_redirect_guard` packages it with its own copies of the data.
 * `check_overrides` works on text first, value by value against the raw URL's sections, and then
 * compares the origins of the two requests' targets.
 */
#include "agent/policy/policy_check.h"

#include "agent/policy/secret_scan.h"
#include "agent/policy/target_url.h"
#include "vars/substitute.h"

#include <algorithm>

namespace quoll::agent_policy {

static std::string_view placement_name(Placement placement)
{
    for (const auto& [value, name] : codec::Enum<Placement>::variants)
        if (value == placement)
            return name;
    // Reached only by a value absent from the codec's variant table, which would be undefined
    // behaviour, so each placement needs an entry there.
    std::unreachable();
}

Violation Violation::unbound(std::string label)
{
    // Placement::Auth is the member's default; a field this kind does not carry must hold its
    // default, or equal violations would compare unequal.
    return { Kind::Unbound, std::move(label), {}, Placement::Auth };
}

Violation Violation::origin_not_allowed(std::string label, std::string origin)
{
    return { Kind::OriginNotAllowed, std::move(label), std::move(origin), Placement::Auth };
}

Violation Violation::placement_not_allowed(std::string label, Placement placement)
{
    return { Kind::PlacementNotAllowed, std::move(label), {}, placement };
}

Violation Violation::in_scheme_or_host(std::string label)
{
    return { Kind::InSchemeOrHost, std::move(label), {}, Placement::Auth };
}

Violation Violation::not_approved()
{
    // Relies on NotApproved being the default of `kind`.
    return {};
}

std::string Violation::message() const
{
    switch (kind) {
    case Kind::Unbound:
        return label + " isn't allowed for agents (no origins bound in Quoll)";
    case Kind::OriginNotAllowed:
        return label + " isn't allowed to go to " + origin;
    case Kind::PlacementNotAllowed:
        return label + " isn't allowed in the request " + std::string(placement_name(placement));
    case Kind::InSchemeOrHost:
        return label + " can't be part of the URL's scheme or host";
    case Kind::NotApproved:
        return "this request isn't approved yet to use secrets or save values from its response (approve it in "
               "Quoll: Connect MCP → Secrets)";
    }
    std::unreachable();
}

std::string origin_of(const url::Url& target)
{
    return target.origin();
}

static std::optional<Violation> violation_of(const AgentPolicy& policy, const SecretUse& use, const url::Url& target)
{
    // Tested before the lookup, so no binding can permit a host use, whatever placements it lists.
    if (use.placement == Placement::Host)
        return Violation::in_scheme_or_host(use.label);
    auto binding = policy.bindings.find(use.reference);
    if (binding == policy.bindings.end())
        return Violation::unbound(use.label);
    if (!allows(binding->second, target))
        return Violation::origin_not_allowed(use.label, origin_of(target));
    if (std::ranges::find(binding->second.placements, use.placement) == binding->second.placements.end())
        return Violation::placement_not_allowed(use.label, use.placement);
    return std::nullopt;
}

std::vector<Violation> check(const AgentPolicy& policy, const std::vector<SecretUse>& uses, const url::Url& target)
{
    std::vector<Violation> violations;
    for (const auto& use : uses) {
        auto violation = violation_of(policy, use, target);
        // Compares whole violations: an unbound `{{k}}` used in a header and in the body is
        // reported once, while two refused placements of it stay two entries.
        if (violation && std::ranges::find(violations, *violation) == violations.end())
            violations.push_back(std::move(*violation));
    }
    return violations;
}

bool may_redirect(const std::map<std::string, Binding>& bindings, const std::vector<SecretUse>& uses,
    const url::Url& target)
{
    // True for an empty list: a request without secret uses may follow any target that parses.
    return std::ranges::all_of(uses, [&](const SecretUse& use) {
        auto binding = bindings.find(use.reference);
        return binding != bindings.end() && allows(binding->second, target);
    });
}

std::shared_ptr<const engine::RedirectGuard> secret_redirect_guard(const std::vector<SecretUse>& uses,
    const AgentPolicy& policy)
{
    // Captures copies, so the guard can outlive both arguments and later policy edits do not reach
    // it.
    return std::make_shared<const engine::RedirectGuard>([uses, bindings = policy.bindings](std::string_view target) {
        auto url = url::Url::parse(target);
        return url && may_redirect(bindings, uses, *url);
    });
}

static bool names_placeholder(std::string_view text, const std::string& name)
{
    if (text.find("{{") == std::string_view::npos)
        return false;
    auto names = vars::token_names(text);
    return std::ranges::find(names, name) != names.end();
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, in UTF-8 the
// lead byte 0xC2 with 0x80 to 0x9F).
static bool has_control_character(std::string_view value)
{
    for (size_t i = 0; i < value.size(); ++i) {
        // Without the cast, a signed char would make every non-ASCII byte negative and so less
        // than 0x20.
        auto byte = static_cast<unsigned char>(value[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // 0xC2 alone is no control: C2 85 (U+0085) is caught, C2 A9 (©) passes, and a final C2 has
        // no next byte to read.
        if (byte == 0xC2 && i + 1 < value.size()) {
            auto next = static_cast<unsigned char>(value[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

// `%` is refused because an escape can act as the character it encodes: URL parsers treat `%2e%2e`
// as `..`.
static bool leaves_path_segment(std::string_view value)
{
    return value.empty() || value == "." || value == ".." || value.find_first_of("/\\?#%") != std::string_view::npos;
}

static std::optional<std::string> override_reason(const std::string& url, const UrlSections& sections,
    const std::string& name, const std::string& value)
{
    // Searches the whole URL, fragment included, and comes first: URL parsers drop tabs and
    // newlines, so a dot, a tab and a dot would pass the segment test below yet end up as `..`.
    if (has_control_character(value) && names_placeholder(url, name))
        return "`" + name + "` contains a control character";
    if (names_placeholder(sections.host, name))
        return "`" + name + "` is part of the request's host";
    if (names_placeholder(sections.path, name) && leaves_path_segment(value))
        return "`" + name
            + "` would leave its place in the URL path (it can't be empty, `.` or `..`, or contain / \\ ? # %)";
    if (names_placeholder(sections.query, name) && value.find_first_of("&#") != std::string::npos)
        return "`" + name + "` would leave its place in the query string (it can't contain & or #)";
    return std::nullopt;
}

static std::string origin_or_nowhere(const model::HttpRequestSpec& request)
{
    auto target = target_url(request);
    return target ? origin_of(*target) : std::string("nowhere");
}

std::optional<std::string> check_overrides(const model::HttpRequestSpec& with, const model::HttpRequestSpec& without,
    const std::map<std::string, std::string>& overrides)
{
    UrlSections sections = url_sections(with.url);
    std::optional<std::string> reason;
    for (const auto& [name, value] : overrides) {
        auto current = without.vars.find(name);
        // An unchanged value cannot move the request, so it is exempt even where a changed one
        // would be refused, as in the host.
        if (current != without.vars.end() && current->second == value)
            continue;
        reason = override_reason(with.url, sections, name, value);
        if (reason)
            break;
    }
    // Catches what the raw sections miss. In `https:/{{v}}/x` the placeholder counts as path text,
    // so `b.example` passes the tests above, although the parser reads it as the host.
    if (!reason) {
        auto before = target_url(without);
        auto after = target_url(with);
        // Two targets that both fail to parse count as unmoved; if just one parses, the request
        // has moved from or to "nowhere".
        bool same = (!before && !after) || (before && after && origin_of(*before) == origin_of(*after));
        if (same)
            return std::nullopt;
        reason = "they move it from " + origin_or_nowhere(without) + " to " + origin_or_nowhere(with);
    }
    return "variables can't change where the request goes: " + *reason;
}

}
