/*
 * Checks `evaluate_resolved`, which takes a saved request, an environment, overrides, a policy and
 * a ledger, and reports which secrets the request uses, where it goes and what forbids it.
 * `PolicyWorkspace` writes one small request file per situation, and the tests vary the policy,
 * ledger and overrides around them. Approval takes two steps: evaluate once to get the
 * `shape_hash`, put that hash in the ledger, then evaluate again. Violations, override refusals
 * and outright errors are three separate results and are checked separately.
 */
#include "agent/policy/evaluate.h"

#include "agent/data_folder.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quoll::agent_policy::AgentPolicy;
using quoll::agent_policy::Binding;
using quoll::agent_policy::evaluate_resolved;
using quoll::agent_policy::Evaluation;
using quoll::agent_policy::OriginPattern;
using quoll::agent_policy::Placement;
using quoll::agent_policy::SecretUse;
using quoll::agent_trust::Approval;
using quoll::agent_trust::Ledger;
using quoll::test::DataFolder;
using quoll::test::TempFolder;

namespace {

// A workspace whose environment "Dev" holds the secret variable `tok`
// (reference "ref-tok") and the plain variables `host` and `page`.
class PolicyWorkspace {
public:
    // Writes the whole workspace to disk, since evaluation reads requests and environments from
    // files. Each request isolates one place where a secret or a capture can appear.
    PolicyWorkspace()
    {
        m_folder.write("quoll.workspace.yaml", "name: Policy\n");
        // The file gives `tok` an empty value and only a reference; that reference, not the
        // variable's name, is what bindings and reported uses refer to.
        m_folder.write(".env/dev.env.yaml", "id: env-dev\n"
                                            "name: Dev\n"
                                            "variables:\n"
                                            "  - { key: host, value: 'localhost:8443' }\n"
                                            "  - { key: page, value: '1' }\n"
                                            "  - { key: tok, value: '', secret: true, reference: ref-tok }\n");
        request("bearer", "url: 'https://{{host}}/items/{{page}}'\nauth: { type: bearer, token: '{{tok}}' }\n");
        request("in-host", "url: 'https://{{tok}}.example.com/'\n");
        // Uses no secret in what it sends, but saves part of the response into one, which is
        // enough to need approval.
        request("captures", "url: 'https://api.example.com/login'\n"
                            "agentOutput: { capture: [ { from: body, path: /token, into: tok } ] }\n");
        request("plain", "url: 'https://api.example.com/{{page}}'\n");
        // `nowhere` is not defined in Dev, so this URL can't be parsed, yet the secret in its
        // header must still be found.
        request("unparseable", "url: '{{nowhere}}/x'\nheaders: [ { key: X-Token, value: '{{tok}}' } ]\n");
        // `a.bin` is never created: evaluating a multipart request does not need the file it would
        // upload.
        request("multipart", "method: POST\nurl: 'https://api.example.com/upload'\n"
                             "body: { kind: multipart, fields: [ { kind: file, key: f, path: a.bin, contentType: "
                             "'{{tok}}' } ] }\n");
        request("sigv4", "url: 'https://api.example.com/'\n"
                         "auth: { type: sigv4, accessKey: AK, secretKey: '', region: '{{tok}}', service: s3 }\n");
    }

    const fs::path& root() const { return m_folder.path(); }
    fs::path path(const std::string& name) const { return root() / (name + ".request.yaml"); }

private:
    // Uses the name as id, display name and file name. GET is added only when the text has no
    // `method:` anywhere, so that a request bringing its own, such as `multipart`, does not get
    // the key twice.
    void request(const std::string& name, const std::string& rest)
    {
        std::string text = "id: " + name + "\nname: " + name + "\n";
        if (rest.find("method:") == std::string::npos)
            text += "method: GET\n";
        m_folder.write(name + ".request.yaml", text + rest);
    }

    TempFolder m_folder { "quoll-policy" };
};

// One row of the table: the inputs, then the exact uses and messages in order. An empty `origin`
// means the URL did not parse.
struct EvaluationCase {
    const char* name;
    const char* request;
    std::map<std::string, std::string> overrides;
    std::vector<SecretUse> uses;
    std::vector<std::string> violations;
    std::optional<std::string> origin;
};

}

static const std::string NOT_APPROVED = "this request isn't approved yet to use secrets or save values from its "
                                        "response (approve it in Quoll: Connect MCP → Secrets)";
static const std::string TOK_UNBOUND = "{{tok}} isn't allowed for agents (no origins bound in Quoll)";

// Evaluates in the Dev environment and expects success. On an error it records the message and
// returns an empty `Evaluation`, so the caller's checks go on without reading a missing value.
// Tests that expect an error call `evaluate_resolved` themselves.
static Evaluation evaluated(const PolicyWorkspace& workspace, const std::string& name,
    const std::map<std::string, std::string>& overrides, const AgentPolicy& policy, const Ledger& ledger)
{
    auto evaluation = evaluate_resolved(workspace.root(), workspace.path(name), "Dev", overrides, policy, ledger);
    EXPECT_TRUE(evaluation.has_value()) << (evaluation ? "" : evaluation.error().message());
    return evaluation ? std::move(*evaluation) : Evaluation {};
}

// Turns violations into their texts, keeping their order, so one comparison covers wording, order
// and count.
static std::vector<std::string> messages(const Evaluation& evaluation)
{
    std::vector<std::string> texts;
    for (const auto& violation : evaluation.violations)
        texts.push_back(violation.message());
    return texts;
}

TEST(Evaluation, FindsUsesAndViolationsWithAnEmptyPolicy)
{
    DataFolder data;
    PolicyWorkspace workspace;
    const std::vector<EvaluationCase> cases = {
        { "an unbound bearer token", "bearer", {}, { { "ref-tok", "{{tok}}", Placement::Auth } },
            { TOK_UNBOUND, NOT_APPROVED }, "https://localhost:8443" },
        { "a secret in the host", "in-host", {}, { { "ref-tok", "{{tok}}", Placement::Host } },
            { "{{tok}} can't be part of the URL's scheme or host", NOT_APPROVED }, "https://.example.com" },
        { "captures without secrets need approval only", "captures", {}, {}, { NOT_APPROVED },
            "https://api.example.com" },
        { "no secrets and no captures need nothing", "plain", {}, {}, {}, "https://api.example.com" },
        { "secrets bound for a URL that does not parse", "unparseable", {},
            { { "ref-tok", "{{tok}}", Placement::Header } },
            { "the request isn't allowed to go to an unparseable URL", NOT_APPROVED }, std::nullopt },
        { "a secret as a multipart part's content type", "multipart", {},
            { { "ref-tok", "{{tok}}", Placement::Header } }, { TOK_UNBOUND, NOT_APPROVED },
            "https://api.example.com" },
        { "a secret as the SigV4 region", "sigv4", {}, { { "ref-tok", "{{tok}}", Placement::Auth } },
            { TOK_UNBOUND, NOT_APPROVED }, "https://api.example.com" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto evaluation = evaluated(workspace, c.request, c.overrides, {}, {});
        EXPECT_EQ(evaluation.uses, c.uses);
        EXPECT_EQ(messages(evaluation), c.violations);
        EXPECT_EQ(evaluation.origin, c.origin);
        // A target and an origin come together or not at all, depending on whether the URL parsed.
        EXPECT_EQ(evaluation.target.has_value(), c.origin.has_value());
        // The hash is present and of full length even for the URL that does not parse, so a shape
        // does not depend on a usable target.
        EXPECT_EQ(evaluation.shape_hash.size(), 64u);
        EXPECT_FALSE(evaluation.override_refusal.has_value());
    }
}

TEST(Evaluation, PassesABoundAndApprovedRequestAndKeepsItsHashAcrossValues)
{
    DataFolder data;
    PolicyWorkspace workspace;
    AgentPolicy policy;
    // Bound by reference, to the origin that `{{host}}` resolves to, port included, and to the one
    // placement where the request uses the token.
    policy.bindings["ref-tok"] = Binding { "token", { OriginPattern::parse("https://localhost:8443").value() },
        { Placement::Auth } };
    // The binding removes the message about origins and leaves only the missing approval; the hash
    // found here is what gets approved next.
    auto first = evaluated(workspace, "bearer", {}, policy, {});
    EXPECT_EQ(messages(first), std::vector<std::string> { NOT_APPROVED });

    Ledger ledger;
    ledger.approve(workspace.root(), Approval { first.shape_hash, "bearer.request.yaml", "bearer", 1 });
    auto approved = evaluated(workspace, "bearer", {}, policy, ledger);
    EXPECT_TRUE(approved.violations.empty());
    // `host` and `page` come from Dev, giving `localhost:8443` and `1`.
    EXPECT_EQ(approved.preview.url, "https://localhost:8443/items/1");

    // An override changes the value, not the shape: the approval holds.
    auto overridden = evaluated(workspace, "bearer", { { "page", "2" } }, policy, ledger);
    EXPECT_EQ(overridden.shape_hash, first.shape_hash);
    EXPECT_TRUE(overridden.violations.empty());
    EXPECT_EQ(overridden.override_refusal, std::nullopt);
    EXPECT_EQ(overridden.preview.url, "https://localhost:8443/items/2");
    EXPECT_EQ(overridden.resolved.spec.vars.at("page"), "2");
    // No secret value is read for an evaluation.
    EXPECT_EQ(overridden.resolved.spec.vars.at("tok"), "");

    // Approval is per workspace: the same shape elsewhere is not approved.
    Ledger elsewhere;
    // Reuses the very same hash, so only the workspace differs between this ledger and the one
    // that passed.
    elsewhere.approve("/some/other/workspace", Approval { first.shape_hash, "x", "x", 1 });
    EXPECT_EQ(messages(evaluated(workspace, "bearer", {}, policy, elsewhere)), std::vector<std::string> { NOT_APPROVED });

    // Captures approved by their shape.
    auto captures = evaluated(workspace, "captures", {}, policy, {});
    ledger.approve(workspace.root(), Approval { captures.shape_hash, "captures.request.yaml", "captures", 2 });
    // The binding plays no part here: a request that only captures passes on approval alone.
    EXPECT_TRUE(evaluated(workspace, "captures", {}, policy, ledger).violations.empty());
}

// Separates two outcomes: an override that would redirect the request still gives an evaluation,
// with `override_refusal` set, while overriding a secret gives no evaluation at all.
TEST(Evaluation, RefusesOverridesThatMoveTheRequestAndFailsOnSecretOnes)
{
    DataFolder data;
    PolicyWorkspace workspace;
    struct Case {
        const char* name;
        std::map<std::string, std::string> overrides;
        std::optional<std::string> refusal;
    };
    // What counts is the effect, not the name: `host` may be overridden with the value it already
    // has, and `page` may become `2` but not `../admin`, whose slash would add a path segment.
    const std::vector<Case> cases = {
        { "a path value", { { "page", "2" } }, std::nullopt },
        { "a value equal to the environment's", { { "host", "localhost:8443" } }, std::nullopt },
        { "a value that climbs the path", { { "page", "../admin" } },
            "variables can't change where the request goes: `page` would leave its place in the URL path (it can't "
            "be empty, `.` or `..`, or contain / \\ ? # %)" },
        { "another host", { { "host", "evil.example" } },
            "variables can't change where the request goes: `host` is part of the request's host" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Policy and ledger are empty, so violations exist as well; only the refusal is compared,
        // as it does not depend on them.
        EXPECT_EQ(evaluated(workspace, "bearer", c.overrides, {}, {}).override_refusal, c.refusal);
    }

    // Called directly because an error is expected here, which the `evaluated` helper would record
    // as a failure.
    auto secret = evaluate_resolved(workspace.root(), workspace.path("bearer"), "Dev", { { "tok", "mine" } }, {}, {});
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error().message(), "cannot override secret variable(s): tok");

    auto missing = evaluate_resolved(workspace.root(), workspace.path("nope"), "Dev", {}, {}, {});
    EXPECT_FALSE(missing.has_value());
    // An unknown environment is an error even for a request without secrets; it does not fall back
    // to Dev.
    auto no_environment = evaluate_resolved(workspace.root(), workspace.path("plain"), "Prod", {}, {}, {});
    ASSERT_FALSE(no_environment.has_value());
    EXPECT_EQ(no_environment.error().message(), "environment not found: Prod");
}
