/*
 * Tests the decisions made about a request that uses secrets: whether each secret may go to the
 * target, whether overriding variables would move the request, how the request is previewed, and
 * whether a redirect may be followed. Most tests build a small policy or request in memory, run a
 * table of cases through one function and compare the exact messages or values. Bindings tie a
 * secret's reference to origin patterns and placements, and the policy and redirect tests look up
 * each secret use through that reference. Nothing is sent over the network.
 */
#include "agent/policy/policy_check.h"
#include "agent/policy/preview.h"
#include "vars/substitute.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using quoll::agent_policy::AgentPolicy;
using quoll::agent_policy::Binding;
using quoll::agent_policy::check;
using quoll::agent_policy::check_overrides;
using quoll::agent_policy::OriginPattern;
using quoll::agent_policy::Placement;
using quoll::agent_policy::preview;
using quoll::agent_policy::RequestPreview;
using quoll::agent_policy::SecretUse;
using quoll::agent_policy::Violation;
namespace model = quoll::model;
namespace url = quoll::url;

// Uses EXPECT because gtest's ASSERT macros return without a value and so can't be used in a
// function that returns one. A bad pattern marks the test as failed and continues with a
// default-constructed one.
static OriginPattern check_pattern(const char* text)
{
    auto parsed = OriginPattern::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(OriginPattern {});
}

// On bad input this records a failure and returns a placeholder URL under the reserved `.test`
// domain, so that callers always get a valid object.
static url::Url parsed(const char* text)
{
    auto parsed = url::Url::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : *url::Url::parse("https://invalid.test/");
}

TEST(PolicyCheck, GivesTheFirstFailingRuleOfEachUseWithoutRepeats)
{
    // The map key is the secret's reference, the first field of a `SecretUse`. `nowhere` has an
    // entry but no origins, which is a different state from having no entry, and the two give
    // different messages.
    AgentPolicy policy;
    policy.bindings["local"] = Binding { "", { check_pattern("https://localhost:8443") }, { Placement::Auth } };
    policy.bindings["api"] = Binding { "", { check_pattern("https://*.example.com") }, { Placement::Auth, Placement::Query } };
    policy.bindings["nowhere"] = Binding { "", {}, { Placement::Auth } };

    struct Case {
        const char* name;
        // Each use gives the reference to look up, the label that messages show in its place, and
        // where the secret would be sent.
        std::vector<SecretUse> uses;
        const char* target;
        std::vector<std::string> messages;
    };
    // The host rule comes before any lookup, so a secret in the host is refused whether or not it
    // is bound, and an unbound one there gives only that message. After it, a missing binding, an
    // origin that doesn't match and an unlisted placement each have their own text. Violations
    // that read the same are reported once: `u1` used in both header and body gives a single
    // message.
    const std::vector<Case> cases = {
        { "a secret in the host, bound or not", { { "api", "{{host}}", Placement::Host } }, "https://a.example.com/",
            { "{{host}} can't be part of the URL's scheme or host" } },
        { "the default port is not the bound one", { { "local", "{{t}}", Placement::Auth } }, "https://localhost/",
            { "{{t}} isn't allowed to go to https://localhost" } },
        { "a placement the binding does not list", { { "local", "{{t}}", Placement::Query } },
            "https://localhost:8443/", { "{{t}} isn't allowed in the request query" } },
        { "bound origin and placement", { { "api", "{{k}}", Placement::Query } }, "https://v1.example.com/x", {} },
        { "a wildcard never covers its bare suffix", { { "api", "{{k}}", Placement::Auth } }, "https://example.com/",
            { "{{k}} isn't allowed to go to https://example.com" } },
        { "a binding without origins matches nothing", { { "nowhere", "Bearer token", Placement::Auth } },
            "https://h/", { "Bearer token isn't allowed to go to https://h" } },
        { "two unbound secrets give two violations",
            { { "u1", "{{a}}", Placement::Header }, { "u2", "{{b}}", Placement::Body } }, "https://h/",
            { "{{a}} isn't allowed for agents (no origins bound in Quoll)",
                "{{b}} isn't allowed for agents (no origins bound in Quoll)" } },
        { "an unbound secret in the host gives only the host violation", { { "u1", "{{h}}", Placement::Host } },
            "https://h/", { "{{h}} can't be part of the URL's scheme or host" } },
        { "equal violations once",
            { { "u1", "{{a}}", Placement::Header }, { "u1", "{{a}}", Placement::Body } }, "https://h/",
            { "{{a}} isn't allowed for agents (no origins bound in Quoll)" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> messages;
        for (const auto& violation : check(policy, c.uses, parsed(c.target)))
            messages.push_back(violation.message());
        // Comparing whole vectors also fixes the number and order of the violations, and an empty
        // list means the request passes.
        EXPECT_EQ(messages, c.messages);
    }
    EXPECT_EQ(Violation::not_approved().message(),
        "this request isn't approved yet to use secrets or save values from its response (approve it in Quoll: "
        "Connect MCP → Secrets)");
}

// Stores the variables beside the unsubstituted URL, so the code under test sees the placeholders
// as well as their values.
static model::HttpRequestSpec with_vars(std::string url, std::map<std::string, std::string> vars)
{
    model::HttpRequestSpec spec;
    spec.method = "GET";
    spec.url = std::move(url);
    spec.vars = std::move(vars);
    return spec;
}

TEST(OverrideCheck, RefusesValuesThatWouldMoveTheRequest)
{
    // Each refusal starts with this text, so the table holds only the part that differs from case
    // to case.
    const std::string PREFIX = "variables can't change where the request goes: ";
    struct Case {
        const char* name;
        const char* url;
        std::map<std::string, std::string> defaults;
        std::map<std::string, std::string> overrides;
        // No value means the overrides are accepted.
        std::optional<std::string> reason;
    };
    // What a value may contain depends on where its placeholder stands. In the path, `../admin`
    // would climb out of `/items/`, and `%2e%2e` is refused for its percent sign because URL
    // parsers read it as `..`. In the query only `&` and `#` would end the value, so `a b/c`
    // passes. In the host no change is accepted, though repeating the default `api` is, since
    // nothing moves. `trace` appears nowhere in the URL, so even a line break in it is not refused
    // here.
    const std::vector<Case> cases = {
        { "a path value that stays a segment", "https://h/items/{{page}}", { { "page", "1" } }, { { "page", "2" } },
            std::nullopt },
        { "dot segments leave the path", "https://h/items/{{page}}", { { "page", "1" } }, { { "page", "../admin" } },
            "`page` would leave its place in the URL path (it can't be empty, `.` or `..`, or contain / \\ ? # %)" },
        { "an empty path value", "https://h/items/{{page}}", { { "page", "1" } }, { { "page", "" } },
            "`page` would leave its place in the URL path (it can't be empty, `.` or `..`, or contain / \\ ? # %)" },
        { "a percent sign in the path", "https://h/items/{{page}}", {}, { { "page", "%2e%2e" } },
            "`page` would leave its place in the URL path (it can't be empty, `.` or `..`, or contain / \\ ? # %)" },
        { "any value in the host", "https://{{sub}}.example.com/", { { "sub", "api" } }, { { "sub", "api2" } },
            "`sub` is part of the request's host" },
        { "the value the request has anyway", "https://{{sub}}.example.com/", { { "sub", "api" } },
            { { "sub", "api" } }, std::nullopt },
        { "an ampersand in the query", "https://h/?q={{q}}", {}, { { "q", "a&admin=1" } },
            "`q` would leave its place in the query string (it can't contain & or #)" },
        { "a plain query value", "https://h/?q={{q}}", {}, { { "q", "a b/c" } }, std::nullopt },
        { "a control character anywhere in the URL", "https://h/?q={{q}}", {}, { { "q", "a\nb" } },
            "`q` contains a control character" },
        { "a C1 control character", "https://h/x/{{p}}", {}, { { "p", "a\xC2\x85" } },
            "`p` contains a control character" },
        { "a header-only variable moves nothing", "https://h/", { { "trace", "1" } }, { { "trace", "x\ny/z" } },
            std::nullopt },
        { "a whole base URL that changes the origin", "{{base}}/items", { { "base", "https://a.example" } },
            { { "base", "https://b.example" } }, "`base` is part of the request's host" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto without = with_vars(c.url, c.defaults);
        // The overrides are laid over a copy of the defaults with `insert_or_assign`, because a
        // plain `insert` would keep an existing value: `page` has to go from 1 to 2. `without`
        // keeps the defaults alone as the baseline.
        auto merged = c.defaults;
        for (const auto& [name, value] : c.overrides)
            merged.insert_or_assign(name, value);
        auto with = with_vars(c.url, merged);
        // The request with the overrides goes first and the baseline second; swapped, a refusal
        // would describe the move backwards.
        auto refusal = check_overrides(with, without, c.overrides);
        if (c.reason)
            EXPECT_EQ(refusal, PREFIX + *c.reason);
        else
            EXPECT_EQ(refusal, std::nullopt);
    }
}

TEST(OverrideCheck, ComparesTheOriginsBeforeAndAfter)
{
    // The last line of defence: whatever the placeholders, a different
    // origin (or none) is refused.
    auto moved = with_vars("https://h/", { { "other", "2" } });
    // `{{nothing}}` has no value and stays in the text, which then has no scheme and doesn't
    // parse; the message calls such an origin nowhere.
    auto unparseable = with_vars("{{nothing}}/x", { { "other", "1" } });
    EXPECT_EQ(check_overrides(unparseable, moved, { { "other", "1" } }),
        "variables can't change where the request goes: they move it from https://h to nowhere");
    // Neither side has an origin, so nothing has moved and the override is accepted.
    EXPECT_EQ(check_overrides(unparseable, unparseable, { { "other", "3" } }), std::nullopt);
}

TEST(Preview, ShowsTheRequestAsItWouldBeSent)
{
    auto spec = with_vars("https://{{host}}/a b?x=1", { { "host", "api.example" }, { "v", "two words" } });
    spec.method = "post";
    // The third field says whether a row is enabled. The disabled row and the one without a name
    // are both left out, so only `q` joins the `x=1` already in the URL.
    spec.query = { { "q", "{{v}}", true }, { "", "nameless", true }, { "off", "1", false } };
    // Form fields are treated differently from query rows: the disabled `b` still appears, and
    // values are shown unencoded, giving `a=two words&b=&` where the query shows `two+words`.
    spec.body = model::FormUrlencodedBody { { { "a", "{{v}}", true }, { "b", "&", false } } };
    // Placeholders must be filled in before parsing, since the host itself is one. The parser then
    // turns the space in the path into `%20`.
    auto target = url::Url::parse(quoll::vars::substitute(spec.url, spec.vars));
    EXPECT_EQ(preview(spec, *target),
        (RequestPreview { "POST", "https://api.example/a%20b?x=1&q=two+words", "a=two words&b=&" }));

    // Without a parsed URL the text is shown substituted, query rows left out.
    spec.url = "{{nowhere}}/p/{{host}}";
    // A multipart body is summarised by its number of parts, text and file alike, without showing
    // any of their content.
    spec.body = model::MultipartBody { { model::MultipartText { "a", "b" }, model::MultipartFile { "f", "p", "" } } };
    EXPECT_EQ(preview(spec, std::nullopt),
        (RequestPreview { "POST", "{{nowhere}}/p/api.example", "multipart form, 2 field(s)" }));
}

// The limit is 2000 bytes: a body of exactly that size is shown whole, and a longer one is cut and
// ends in an ellipsis.
TEST(Preview, RendersEachBodyKindAndCutsLongOnes)
{
    struct Case {
        const char* name;
        model::RequestBody body;
        // No value means that there is no body to show, as for raw text made up only of
        // whitespace.
        std::optional<std::string> shown;
    };
    const std::string exact(2000, 'a');
    // The `é` takes two bytes in UTF-8, so this is 2001 bytes long and the limit falls inside the
    // character. The cut has to move back to 1999 bytes, or the preview would end in invalid
    // UTF-8.
    const std::string multibyte = std::string(1999, 'a') + "é";
    const std::vector<Case> cases = {
        { "none", model::NoBody {}, std::nullopt },
        { "blank raw text", model::RawBody { " \n\t", "text/plain" }, std::nullopt },
        { "raw, substituted", model::RawBody { "id={{v}}", "" }, "id=V" },
        { "file", model::FileBody { "/data/{{v}}.bin", "" }, "file: /data/V.bin" },
        { "GraphQL", model::GraphQlBody { "{ a }", "{\"v\":\"{{v}}\"}" }, "{ a }\n{\"v\":\"V\"}" },
        { "exactly the limit", model::RawBody { exact, "" }, exact },
        { "one byte over", model::RawBody { exact + "b", "" }, exact + "…" },
        { "a character across the limit", model::RawBody { multibyte, "" }, std::string(1999, 'a') + "…" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spec = with_vars("https://h/", { { "v", "V" } });
        spec.body = c.body;
        // Only the body is compared, so the request line can change without touching these cases.
        EXPECT_EQ(preview(spec, url::Url::parse("https://h/").value()).body, c.shown);
    }
}

TEST(RedirectCheck, FollowsOnlyWhereEverySecretIsBound)
{
    std::map<std::string, Binding> bindings;
    // Two patterns in one binding are alternatives: matching either is enough.
    bindings["api"] = Binding { "", { check_pattern("https://api.example.com"), check_pattern("https://*.cdn.example") }, { Placement::Header } };
    bindings["nowhere"] = Binding { "", {}, { Placement::Auth } };
    const SecretUse api { "api", "{{api}}", Placement::Header };
    // The `api` binding lists only the header placement, so this use would be refused by a check
    // of placements. It is here to show that the redirect decision looks at origins alone.
    const SecretUse api_in_query { "api", "{{api}}", Placement::Query };
    const SecretUse unbound { "other", "{{other}}", Placement::Auth };
    const SecretUse bound_nowhere { "nowhere", "{{nowhere}}", Placement::Auth };
    struct Case {
        const char* name;
        std::vector<SecretUse> uses;
        const char* target;
        bool follows;
    };
    // Every use must be bound to the target's origin, so one unbound secret refuses the redirect
    // even though `api` alone would pass. With no uses there is nothing to protect and any target
    // is accepted.
    const Case cases[] = {
        { "a bound origin", { api }, "https://api.example.com/next", true },
        { "a second pattern of the binding", { api }, "https://eu.cdn.example/x", true },
        { "another port is another origin", { api }, "https://api.example.com:8443/next", false },
        { "another scheme is another origin", { api }, "http://api.example.com/next", false },
        { "placements are not judged again", { api_in_query }, "https://api.example.com/", true },
        { "one unbound secret refuses", { api, unbound }, "https://api.example.com/", false },
        { "a binding without origins allows nowhere", { bound_nowhere }, "https://api.example.com/", false },
        { "no secrets, nothing to refuse", {}, "https://anywhere.example/", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quoll::agent_policy::may_redirect(bindings, c.uses, parsed(c.target)), c.follows);
        AgentPolicy policy;
        policy.bindings = bindings;
        auto guard = quoll::agent_policy::secret_redirect_guard(c.uses, policy);
        // The guard receives the target as text and parses it itself, while `may_redirect` takes a
        // parsed URL; both must reach the same verdict on each case.
        EXPECT_EQ((*guard)(c.target), c.follows);
    }
    AgentPolicy policy;
    policy.bindings = bindings;
    // A target that can't be parsed has no origin to compare, so the guard refuses it.
    EXPECT_FALSE((*quoll::agent_policy::secret_redirect_guard({ api }, policy))("not a url"));
}
