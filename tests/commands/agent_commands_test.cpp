// The window's agent control panel through the command table: rows and
// their order, the policy and ledger read-change-write, the write rules
// keyed by the request's shape, the log's limits, and the switch that starts
// and stops the broker.

#include "command_fixture.h"
#include "store/scratch_folder.h"

#include "agent/agent_log.h"
#include "agent/agent_trust.h"
#include "mcp_server/agent_broker/broker.h"
#include "support/file_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace quoll::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A new fixture object is made for each test, so every test starts with its own data folder and
// workspace and sees no policy, ledger or log files from another.
class AgentCommands : public ::testing::Test, public test::CommandFixture {
protected:
    // The method "post" is in lower case on purpose for the write rule test, which expects the
    // rule to report "POST".
    void SetUp() override
    {
        m_workspace.write("quoll.workspace.yaml", "name: Demo\n");
        m_workspace.write("post.request.yaml", "id: 1\nname: Post It\nmethod: post\nurl: https://example.com/items\n");
        m_workspace.write("get.request.yaml", "id: 2\nname: Get It\nmethod: GET\nurl: https://example.com/other\n");
    }
    // Runs even when a failed ASSERT left the test early, so a broker started by one test is not
    // still listening when the next begins. Tests that never start one call it too.
    void TearDown() override { agent_broker::stop(); }

    fs::path file(const std::string& name) const { return app_folder() / name; }
    // The folder is made first because a file stream does not create directories. The stream is a
    // temporary that closes at the end of its statement, so the text is in the file before the
    // next command reads it.
    void write_file(const std::string& name, const std::string& text) const
    {
        fs::create_directories(app_folder());
        std::ofstream(file(name)) << text;
    }
    std::string root() const { return m_workspace.path().string(); }

    // Separate from the data folder that the base class owns: requests live here, while policy,
    // approvals and log settings live under app_folder().
    test::TempFolder m_workspace { "quoll-agent-commands" };
};

TEST_F(AgentCommands, BindingsAreListedByReferenceAndRemovedByExactOrigin)
{
    write_file("agent-policy.json", R"({"bindings":{
        "b-ref":{"label":"B","origins":["https://api.example.com","https://*.example.org:8443"],"placements":["header"]},
        "a-ref":{"label":"A","origins":["https://one.example.com"],"placements":["auth","query"]}}})");
    // The file names b-ref first, so this order shows the rows are sorted by reference. Origins
    // keep the order they have in the file.
    EXPECT_EQ(value("agent_bindings"), json::parse(R"([
        {"reference":"a-ref","label":"A","origins":["https://one.example.com"],"placements":["auth","query"]},
        {"reference":"b-ref","label":"B","origins":["https://api.example.com","https://*.example.org:8443"],"placements":["header"]}])"));

    // The rows build on one another: each removal acts on what the row before left, so their order
    // matters. b_origins is compared only while b-ref is still listed, so the 0 in the last row is
    // never checked.
    struct Case {
        const char* name;
        json arguments;
        std::vector<std::string> references; // left afterwards
        size_t b_origins;
    };
    // Starting from one origin for a-ref and two for b-ref, the first two rows match nothing.
    // Removing the api origin leaves b-ref with one; taking a-ref's only origin drops the whole
    // binding; a null origin removes b-ref whatever it still holds.
    const Case cases[] = {
        { "origin differing in case", { { "reference", "b-ref" }, { "origin", "https://API.example.com" } }, { "a-ref", "b-ref" }, 2 },
        { "unknown reference", { { "reference", "zzz" } }, { "a-ref", "b-ref" }, 2 },
        { "one origin", { { "reference", "b-ref" }, { "origin", "https://api.example.com" } }, { "a-ref", "b-ref" }, 1 },
        { "the last origin", { { "reference", "a-ref" }, { "origin", "https://one.example.com" } }, { "b-ref" }, 1 },
        { "a whole binding", { { "reference", "b-ref" }, { "origin", nullptr } }, {}, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is null whether or not anything matched, so the effect has to be read from
        // the list afterwards.
        EXPECT_EQ(value("agent_binding_remove", c.arguments), json());
        std::vector<std::string> references;
        for (const auto& row : value("agent_bindings")) {
            references.push_back(row["reference"]);
            if (row["reference"] == "b-ref") {
                EXPECT_EQ(row["origins"].size(), c.b_origins);
            }
        }
        EXPECT_EQ(references, c.references);
    }

    // The policy file is written even when nothing matched.
    fs::remove(file("agent-policy.json"));
    EXPECT_EQ(value("agent_binding_remove", { { "reference", "nothing" } }), json());
    EXPECT_TRUE(fs::exists(file("agent-policy.json")));
}

TEST_F(AgentCommands, ApprovalsAreNewestFirstAndRevokedPerWorkspace)
{
    // The ledger is keyed by a form of the root that root_key derives, so the test must use the
    // same function for the command to find these entries.
    std::string key = agent_trust::root_key(root());
    json ledger { { "approvals", { { key, json::array({
        { { "hash", "h5" }, { "path", "a" }, { "name", "A" }, { "approvedAtMs", 5 } },
        { { "hash", "h9a" }, { "path", "b" }, { "name", "B" }, { "approvedAtMs", 9 } },
        { { "hash", "h9b" }, { "path", "c" }, { "name", "C" }, { "approvedAtMs", 9 } },
    }) } } } };
    write_file("agent-approvals.json", ledger.dump());
    std::vector<std::string> hashes;
    for (const auto& row : value("agent_approvals", { { "root", root() } }))
        hashes.push_back(row["hash"]);
    // Times are 5, 9 and 9: the two nines come first and keep their ledger order, h9a before h9b.
    EXPECT_EQ(hashes, (std::vector<std::string> { "h9a", "h9b", "h5" }));
    // Another written form of the same folder addresses the same approvals.
    EXPECT_EQ(value("agent_approvals", { { "root", root() + "/." } }).size(), 3u);
    EXPECT_EQ(value("agent_approvals", { { "root", "/elsewhere" } }), json::array());

    // The write time is the evidence here: an unknown hash must leave the ledger untouched, unlike
    // the policy file, which is written even when nothing matches.
    auto before = fs::last_write_time(file("agent-approvals.json"));
    EXPECT_EQ(value("agent_approval_revoke", { { "root", root() }, { "hash", "unknown" } }), json());
    EXPECT_EQ(fs::last_write_time(file("agent-approvals.json")), before) << "nothing removed, nothing written";
    EXPECT_EQ(value("agent_approval_revoke", { { "root", root() }, { "hash", "h9a" } }), json());
    EXPECT_EQ(value("agent_approvals", { { "root", root() } }).size(), 2u);
}

TEST_F(AgentCommands, WriteSettingsAndRulesFollowTheRequestShape)
{
    // No settings have been saved yet, so these are the defaults.
    EXPECT_EQ(value("agent_write_settings"), json::parse(R"({"whenOpen":"ask","whenNoPrompt":"allow"})"));
    EXPECT_EQ(value("agent_set_write_settings", { { "settings", { { "whenOpen", "deny" } } } }), json());
    EXPECT_EQ(value("agent_write_settings"), json::parse(R"({"whenOpen":"deny","whenNoPrompt":"allow"})"));
    // An omitted setting means its default and not "keep the old value": the empty object turns
    // whenOpen from "deny" back to "ask".
    EXPECT_EQ(value("agent_set_write_settings", { { "settings", json::object() } }), json());
    EXPECT_EQ(value("agent_write_settings"), json::parse(R"({"whenOpen":"ask","whenNoPrompt":"allow"})"));
    EXPECT_NE(error("agent_set_write_settings", { { "settings", { { "whenOpen", "sometimes" } } } }).find("unknown variant"),
        std::string::npos);

    EXPECT_EQ(value("agent_write_rules", { { "root", root() } }), json::array());
    EXPECT_EQ(value("agent_write_rule_set", { { "root", root() }, { "path", "post.request.yaml" }, { "decision", "allow" } }), json());
    EXPECT_EQ(value("agent_write_rule_set", { { "root", root() }, { "path", "post.request.yaml" }, { "decision", "deny" } }), json());
    // Two decisions were made for one request, allow and then deny. The later one replaces the
    // earlier, so one row with "deny" is left.
    json rules = value("agent_write_rules", { { "root", root() } });
    ASSERT_EQ(rules.size(), 1u) << "the same shape keeps one rule";
    EXPECT_EQ(rules[0]["decision"], "deny");
    EXPECT_EQ(rules[0]["method"], "POST");
    EXPECT_EQ(rules[0]["path"], "post.request.yaml");
    EXPECT_EQ(rules[0]["name"], "Post It");
    EXPECT_EQ(rules[0]["hash"].get<std::string>().size(), 64u);
    EXPECT_GT(rules[0]["decidedAtMs"].get<uint64_t>(), 0u);

    // A second request's rule comes first once it is newer.
    EXPECT_EQ(value("agent_write_rule_set", { { "root", root() }, { "path", (m_workspace.path() / "get.request.yaml").string() }, { "decision", "allow" } }), json());
    rules = value("agent_write_rules", { { "root", root() } });
    ASSERT_EQ(rules.size(), 2u);
    // This rule was set through an absolute path, the first through a relative one; both are
    // accepted inside the workspace.
    EXPECT_EQ(rules[0]["name"], "Get It");

    // The request file really exists, so the refusal below comes from where it lies. A file that
    // is absent gets the "request not found" text instead.
    test::TempFolder outside { "quoll-outside" };
    outside.write("x.request.yaml", "id: 9\nname: X\nmethod: POST\nurl: https://example.com\n");
    std::string escape = "../" + outside.path().filename().string() + "/x.request.yaml";
    EXPECT_EQ(error("agent_write_rule_set", { { "root", root() }, { "path", escape }, { "decision", "allow" } }),
        "that request is outside the workspace");
    EXPECT_EQ(error("agent_write_rule_set", { { "root", root() }, { "path", "missing.request.yaml" }, { "decision", "allow" } }),
        "request not found: missing.request.yaml");

    // `rules` still holds the list read above, newest first, so index 1 is the "Post It" rule and
    // "Get It" remains.
    EXPECT_EQ(value("agent_write_rule_remove", { { "root", root() }, { "hash", rules[1]["hash"] } }), json());
    EXPECT_EQ(value("agent_write_rules", { { "root", root() } }).size(), 1u);
}

TEST_F(AgentCommands, TheLogIsReadWithinItsLimitsAndCleared)
{
    // Five more than the cap of 1000, so the "beyond the cap" row can tell a capped answer from a
    // full one. The last entry is t1004.
    for (int i = 0; i < 1005; ++i)
        agent_log::record(agent_log::new_entry(agent_log::Transport::Headless, "c", "t" + std::to_string(i), agent_log::Outcome::Ok));
    struct Case {
        const char* name;
        json arguments;
        size_t count;
    };
    const Case cases[] = {
        { "no limit", json::object(), 200 },
        { "null limit", { { "limit", nullptr } }, 200 },
        { "small", { { "limit", 5 } }, 5 },
        { "beyond the cap", { { "limit", 5000 } }, 1000 },
        { "zero", { { "limit", 0 } }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json entries = value("agent_log", c.arguments);
        ASSERT_EQ(entries.size(), c.count);
        // With limit 0 the array is empty, and indexing a non-const json array past its end would
        // add a null element instead of failing.
        if (c.count > 0) {
            EXPECT_EQ(entries[0]["tool"], "t1004") << "newest first";
        }
    }
    // A negative limit is refused, while one that is too large is cut down to the cap.
    EXPECT_FALSE(call("agent_log", { { "limit", -1 } }).ok);
    EXPECT_EQ(value("agent_log_clear"), json());
    EXPECT_EQ(value("agent_log"), json::array());
}

TEST_F(AgentCommands, PromptsAndPendingAnswerWithTheirServicesTexts)
{
    EXPECT_EQ(value("agent_prompts"), json::array());
    EXPECT_EQ(value("agent_pending"), json::array());
    // Dismissing an unknown hash succeeds quietly, but approving one is an error, since the caller
    // expects something to happen.
    EXPECT_EQ(value("agent_pending_dismiss", { { "hash", "nothing" } }), json());
    EXPECT_EQ(error("agent_pending_approve", { { "hash", "nothing" }, { "acceptRisky", false } }),
        "this request is no longer waiting for approval");
    EXPECT_EQ(error("agent_prompt_answer", { { "id", 12345 }, { "answer", "once" } }),
        "this request is no longer waiting (it timed out or the agent disconnected)");
    // No prompt has id 1 either, so this text shows that the answer's spelling is checked before
    // the prompt is looked up.
    EXPECT_NE(error("agent_prompt_answer", { { "id", 1 }, { "answer", "Always" } }).find("unknown variant"), std::string::npos);
}

TEST_F(AgentCommands, TheSwitchStartsAndStopsTheBroker)
{
    json off = value("agent_set_enabled", { { "enabled", false } });
    EXPECT_EQ(off, json::parse(R"({"enabled":false,"supported":true,"listening":false,"sessions":0,"live":[]})"));
    EXPECT_EQ(quoll::test::read_file_text(file("agent-access.json")), "false");

    json on = value("agent_set_enabled", { { "enabled", true } });
    EXPECT_EQ(on["enabled"], true);
    EXPECT_EQ(on["listening"], true);
    // symlink_status looks at the entry itself and follows no link, so this asks whether anything
    // at all stands at the socket's path.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file("agent.sock"))));
    EXPECT_EQ(value("agent_status")["listening"], true);

    EXPECT_EQ(value("agent_set_enabled", { { "enabled", false } })["listening"], false);
    EXPECT_FALSE(fs::exists(fs::symlink_status(file("agent.sock"))));
    EXPECT_EQ(error("agent_disconnect", { { "id", 77 } }), "that agent is no longer connected");

    // A broker that cannot start fails the call; the switch stays on.
    write_file("agent.sock", "not a socket");
    EXPECT_EQ(error("agent_set_enabled", { { "enabled", true } }),
        file("agent.sock").string() + " exists and isn't a socket; not touching it");
    // The call before the failing one had stored "false", so "true" can only come from the failed
    // call: the switch is saved even though the broker did not start.
    EXPECT_EQ(quoll::test::read_file_text(file("agent-access.json")), "true");
}

}
}
