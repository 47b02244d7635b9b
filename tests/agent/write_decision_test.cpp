#include "agent/write_decision.h"

#include "codec/codec.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using quoll::agent_policy::AgentPolicy;
using quoll::agent_writes::Allowed;
using quoll::agent_writes::AllowedBy;
using quoll::agent_writes::Ask;
using quoll::agent_writes::CanPrompt;
using quoll::agent_writes::decide;
using quoll::agent_writes::is_write;
using quoll::agent_writes::remove_rule;
using quoll::agent_writes::rule_for;
using quoll::agent_writes::rules_for;
using quoll::agent_writes::set_rule;
using quoll::agent_writes::NotWrite;
using quoll::agent_writes::Refused;
using quoll::agent_writes::RuleDecision;
using quoll::agent_writes::WhenNoPrompt;
using quoll::agent_writes::WhenOpen;
using quoll::agent_writes::WriteRule;
using quoll::agent_writes::WriteVerdict;
using quoll::test::TempFolder;

TEST(WriteDecision, OnlyGetHeadAndOptionsAreReads)
{
    for (const char* method : { "GET", "get", "Head", "options" })
        EXPECT_FALSE(is_write(method)) << method;
    for (const char* method : { "POST", "patch", "DELETE", "PUT", "", " GET", "GET ", "GETS", "gEt\t" })
        EXPECT_TRUE(is_write(method)) << '"' << method << '"';
}

TEST(WriteDecision, FirstMatchingRowOfTheTableWins)
{
    TempFolder workspace;
    const std::string HASH = std::string(64, 'a');
    enum class Rule { None, Allow, Deny };
    struct Case {
        const char* name;
        const char* method;
        Rule rule;
        bool in_session;
        CanPrompt can_prompt;
        WhenOpen when_open;
        WhenNoPrompt when_no_prompt;
        WriteVerdict verdict;
    };
    const std::string UNLISTED = "Quoll can't ask the user right now (the app is closed, or this OS connects without "
                                 "it), and this request isn't marked \"always allow\" in Quoll.";
    const std::vector<Case> cases = {
        { "a read never asks", "get", Rule::Deny, false, CanPrompt::Yes, WhenOpen::Deny, WhenNoPrompt::Deny,
            NotWrite {} },
        { "a deny rule beats the session and the settings", "POST", Rule::Deny, true, CanPrompt::Yes, WhenOpen::Allow,
            WhenNoPrompt::Allow, Refused { "You've set this request to always be refused for agents in Quoll." } },
        { "an allow rule holds headless", "POST", Rule::Allow, false, CanPrompt::No, WhenOpen::Ask,
            WhenNoPrompt::AllowListed, Allowed { AllowedBy::Rule } },
        { "the session beats whenOpen deny", "DELETE", Rule::None, true, CanPrompt::Yes, WhenOpen::Deny,
            WhenNoPrompt::Allow, Allowed { AllowedBy::ThisSession } },
        { "ask while the user can be asked", "POST", Rule::None, false, CanPrompt::Yes, WhenOpen::Ask,
            WhenNoPrompt::Deny, Ask {} },
        { "allowed by whenOpen", "PUT", Rule::None, false, CanPrompt::Yes, WhenOpen::Allow, WhenNoPrompt::Deny,
            Allowed { AllowedBy::Setting } },
        { "refused by whenOpen", "PUT", Rule::None, false, CanPrompt::Yes, WhenOpen::Deny, WhenNoPrompt::Allow,
            Refused { "Write requests from agents are turned off in Quoll." } },
        { "headless with the default settings", "POST", Rule::None, false, CanPrompt::No, WhenOpen::Ask,
            WhenNoPrompt::Allow, Allowed { AllowedBy::Setting } },
        { "headless, listed only, without a rule", "POST", Rule::None, false, CanPrompt::No, WhenOpen::Allow,
            WhenNoPrompt::AllowListed, Refused { UNLISTED } },
        { "headless, denied", "", Rule::None, false, CanPrompt::No, WhenOpen::Allow, WhenNoPrompt::Deny,
            Refused { "Write requests from agents are only allowed while Quoll can ask the user." } },
    };
    EXPECT_EQ(UNLISTED.size(), 142u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentPolicy policy;
        policy.writes = { c.when_open, c.when_no_prompt };
        if (c.rule != Rule::None) {
            auto decision = c.rule == Rule::Allow ? RuleDecision::Allow : RuleDecision::Deny;
            set_rule(policy, workspace.path(), HASH, WriteRule { decision, "r.request.yaml", "r", "POST", 1 });
        }
        EXPECT_EQ(decide(policy, workspace.path(), HASH, c.method, c.in_session, c.can_prompt), c.verdict);
        // A rule is found by its own workspace and shape only.
        if (c.rule != Rule::None) {
            EXPECT_FALSE(rule_for(policy, workspace.path() / "elsewhere", HASH).has_value());
        }
    }
}

TEST(WriteRules, OneRulePerShapeAndNoEmptyWorkspaces)
{
    TempFolder workspace;
    fs::create_directories(workspace.path() / "ws");
    fs::path root = workspace.path() / "ws";
    AgentPolicy policy;
    set_rule(policy, root, "h1", WriteRule { RuleDecision::Allow, "a", "A", "POST", 1 });
    set_rule(policy, root / ".", "h1", WriteRule { RuleDecision::Deny, "a", "A", "POST", 2 });
    set_rule(policy, root, "h2", WriteRule { RuleDecision::Allow, "b", "B", "PUT", 3 });
    ASSERT_EQ(rules_for(policy, root).size(), 2u);
    auto rule = rule_for(policy, root, "h1");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->decision, RuleDecision::Deny);

    EXPECT_TRUE(remove_rule(policy, root, "h1"));
    EXPECT_FALSE(remove_rule(policy, root, "h1"));
    EXPECT_TRUE(remove_rule(policy, root, "h2"));
    EXPECT_TRUE(policy.write_rules.empty());
    EXPECT_TRUE(rules_for(policy, root).empty());
    // Written without rules, the policy has no writeRules key at all.
    EXPECT_EQ(quoll::codec::to_json_compact(policy), R"({"bindings":{},"writes":{"whenOpen":"ask","whenNoPrompt":"allow"}})");
}
