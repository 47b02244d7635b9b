/*
 * These tests check how an allow or deny rule for one request is stored and found again. Requests
 * are files in a temporary workspace, and a rule is keyed by the hash of the request's shape, not
 * by its path. One test feeds set_rule_for_request targets it must refuse, then looks for a policy
 * file that must not exist. The other stores a rule, reloads the policy, works out the shape by a
 * separate evaluation and expects rule_for and decide to agree with what was stored.
 */
#include "agent/write_rule_record.h"

#include "agent/data_folder.h"
#include "agent/policy/evaluate.h"
#include "agent/write_decision.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using quoll::agent_policy::AgentPolicy;
using quoll::agent_writes::RuleDecision;
using quoll::agent_writes::RuleSetError;
using quoll::agent_writes::set_rule_for_request;
using quoll::test::DataFolder;
using quoll::test::TempFolder;

namespace {

class RuleWorkspace : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder.write("quoll.workspace.yaml", "name: Rules\n");
        // Environments are picked by the name inside the file, so the tests pass "Dev", not
        // dev.env.yaml.
        m_folder.write(".env/dev.env.yaml", "id: env-dev\nname: Dev\nvariables:\n  - { key: host, value: dev.example }\n");
        // The method is lower case here on purpose of the record check: the stored rule must read
        // "POST".
        m_folder.write("api/post.request.yaml",
            "id: p\nname: Post It\nmethod: post\nurl: 'https://{{host}}/items'\n");
        m_outside.write("x.request.yaml", "id: x\nname: X\nmethod: POST\nurl: https://example.com\n");
    }
    const fs::path& root() const { return m_folder.path(); }
    // Evaluates the request with a default policy, apart from the code that stores rules, so a
    // matching hash means both routes agree. A failed evaluation is reported with EXPECT, because
    // ASSERT cannot return from a function with a result, and then yields an empty string.
    std::string shape_of(const std::string& path, const std::optional<std::string>& environment) const
    {
        auto evaluation
            = quoll::agent_policy::evaluate_resolved(root(), root() / path, environment, {}, AgentPolicy {}, {});
        EXPECT_TRUE(evaluation.has_value());
        return evaluation ? evaluation->shape_hash : std::string();
    }

    DataFolder m_data;
    TempFolder m_folder { "quoll-rules" };
    TempFolder m_outside { "quoll-rules-outside" };
};

}

TEST_F(RuleWorkspace, RefusesRequestsThatAreMissingOrOutsideTheWorkspace)
{
    // This path reaches the file only while both temporary folders share one parent: from the
    // root, ".." goes up to it and the other folder's name leads down again.
    std::string escape = "../" + m_outside.path().filename().string() + "/x.request.yaml";
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> environment;
        RuleSetError::Code code;
        std::string message;
    };
    // The last case names a request that exists, so it passes the file checks and fails on its
    // environment, which is why its code is NotEvaluated and not NotFound.
    const Case cases[] = {
        { "a missing file", "missing.request.yaml", std::nullopt, RuleSetError::Code::NotFound,
            "request not found: missing.request.yaml" },
        { "a climb out with ..", escape, std::nullopt, RuleSetError::Code::OutsideWorkspace,
            "that request is outside the workspace" },
        { "an absolute path elsewhere", (m_outside.path() / "x.request.yaml").string(), std::nullopt,
            RuleSetError::Code::OutsideWorkspace, "that request is outside the workspace" },
        { "a link that leads outside", "link.request.yaml", std::nullopt, RuleSetError::Code::OutsideWorkspace,
            "that request is outside the workspace" },
        { "an environment that does not exist", "api/post.request.yaml", "Prod", RuleSetError::Code::NotEvaluated,
            "environment not found: Prod" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Planted for its case only: the workspace does not open with it.
        fs::path link = root() / "link.request.yaml";
        // The link's own path lies inside the root and only its target is outside, so comparing
        // the path text alone would let it through.
        if (c.path == "link.request.yaml")
            fs::create_symlink(m_outside.path() / "x.request.yaml", link);
        auto set = set_rule_for_request(root(), c.path, c.environment, RuleDecision::Allow);
        // Removes the link itself, not the file it leads to, and merely returns false in the cases
        // that made no link.
        fs::remove(link);
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(set.error().code, c.code);
        EXPECT_EQ(set.error().message(), c.message);
    }
    // Checked once after the loop, so a file written by any of the cases shows up here.
    EXPECT_FALSE(fs::exists(m_data.file("agent-policy.json"))) << "nothing is written for a refused rule";
}

TEST_F(RuleWorkspace, TheWindowsRuleDecidesTheAgentsRunOfTheSameShape)
{
    ASSERT_TRUE(set_rule_for_request(root(), "api/post.request.yaml", "Dev", RuleDecision::Deny).has_value());
    // Loaded after the rule is set, so what follows rests on what was stored and not on a value
    // kept from the call.
    auto policy = AgentPolicy::load();
    std::string shape = shape_of("api/post.request.yaml", "Dev");
    auto rule = quoll::agent_writes::rule_for(policy, root(), shape);
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->decision, RuleDecision::Deny);
    EXPECT_EQ(rule->path, "api/post.request.yaml");
    EXPECT_EQ(rule->name, "Post It");
    EXPECT_EQ(rule->method, "POST");
    EXPECT_GT(rule->decided_at_ms, 0u);
    // A prompt is possible here, yet the stored Deny must settle the matter and give Refused.
    auto verdict = quoll::agent_writes::decide(policy, root(), shape, "POST", true, quoll::agent_writes::CanPrompt::Yes);
    EXPECT_TRUE(std::holds_alternative<quoll::agent_writes::Refused>(verdict));
    // The shape is of the request as written: another URL is another shape.
    m_folder.write("api/other.request.yaml", "id: o\nname: Other\nmethod: post\nurl: 'https://{{host}}/other'\n");
    EXPECT_FALSE(quoll::agent_writes::rule_for(policy, root(), shape_of("api/other.request.yaml", "Dev")));

    // The prompt's answer files the same rule through the same step; it
    // replaces the window's and keeps the path as given.
    ASSERT_TRUE(quoll::agent_writes::remember_rule(root(), shape, RuleDecision::Allow, "api/post.request.yaml",
        root() / "api/post.request.yaml", "POST")
                    .has_value());
    auto rules = quoll::agent_writes::rules_for(AgentPolicy::load(), root());
    // An ASSERT, since begin() below may not be dereferenced on an empty map. The size stays 1
    // because the second rule has the same shape as the first.
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules.begin()->second.decision, RuleDecision::Allow);
    // A rule for a file that no longer reads keeps an empty name.
    ASSERT_TRUE(quoll::agent_writes::remember_rule(root(), "other-shape", RuleDecision::Allow, "gone.request.yaml",
        root() / "gone.request.yaml", "PUT")
                    .has_value());
    EXPECT_EQ(quoll::agent_writes::rule_for(AgentPolicy::load(), root(), "other-shape")->name, "");
}
