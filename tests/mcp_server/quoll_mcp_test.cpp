/*
 * Drives a headless server through call_tool and checks both what the caller gets back and what
 * lands in the agent log. The gate tests build a Served, which keeps data folder, workspace and
 * server together, and then read the log entry the call left behind. The remaining tests use the
 * helpers directly: copying run details out of a result's text, making paths relative to the
 * workspace, printing JSON, and choosing the workspace from a given folder or from the pointer
 * file. Files in the data folder act on the calls made after they are written.
 */
#include "mcp_server/quoll_mcp.h"

#include "agent/agent_log.h"
#include "agent/data_folder.h"
#include "codec/json_value_reader.h"
#include "mcp_server/tool_table.h"

#include <gtest/gtest.h>

namespace quoll::mcp_server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The folders are declared before the server so that they outlive it, as members are destroyed in
// reverse order. The constructor writes the workspace files first and creates the server last.
struct Served {
    test::DataFolder data;
    test::TempFolder workspace { "quoll-mcp-ws" };
    std::shared_ptr<QuollMcp> server;

    explicit Served(bool read_only = true, std::optional<std::string> environment = std::nullopt)
    {
        workspace.write("quoll.workspace.yaml", "name: Demo\n");
        workspace.write("a.request.yaml", "id: 1\nname: A\nmethod: GET\nurl: http://127.0.0.1:1/\n");
        server = QuollMcp::create(workspace.path(), std::move(environment), read_only);
    }

    ToolOutcome call(const std::string& tool, std::string arguments = "{}", std::optional<std::string> client = "agent-x")
    {
        // The empty last field is a stop token without a source, so these calls can never be
        // cancelled.
        mcp_protocol::ToolCall call { tool, codec::parse_json_value_text(arguments).value(), {} };
        return server->call_tool(call, client);
    }
};

TEST(CallGate, AccessOffRefusesEveryCallButStillListsTheTools)
{
    Served s;
    // The blank and the newline around the word show that the content is read as a value, not
    // compared byte for byte.
    s.data.write("agent-access.json", " false\n");
    auto refused = s.call("list_workspace");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, -32600);
    EXPECT_EQ(refused.error().message, ACCESS_OFF_MESSAGE);
    // Listing is not gated, and it is not logged: the log below holds a single entry, the refused
    // call.
    EXPECT_EQ(s.server->list_tools().size(), 5u);
    auto entries = agent_log::tail(10);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].tool, "list_workspace");
    EXPECT_EQ(entries[0].outcome, agent_log::Outcome::Denied);
    EXPECT_EQ(entries[0].client, "agent-x");

    // The same server obeys the new content, so access is looked up again for each call and not
    // kept from its creation.
    s.data.write("agent-access.json", "not a boolean");
    EXPECT_TRUE(s.call("list_workspace").has_value()) << "only a file that says false turns agents away";
}

TEST(CallGate, EachCallIsLoggedWithWhatTheCallCarried)
{
    Served s(true, "Staging");
    struct Case {
        const char* name;
        const char* tool;
        const char* arguments;
        std::optional<std::string> client;
        agent_log::Outcome outcome;
        std::optional<std::string> path;
        std::optional<std::string> environment;
        std::optional<std::string> error;
    };
    // Only run_request records an environment, and its own argument wins over the server's
    // default: without one the entry says Staging, with "Prod" it says Prod. The environment given
    // to get_request is dropped. A path is logged even when the call fails, as "../x" is, provided
    // it is text.
    const Case cases[] = {
        { "ok with its path", "get_request", R"({"path":"a.request.yaml","environment":"ignored"})", "agent-x",
            agent_log::Outcome::Ok, "a.request.yaml", std::nullopt, std::nullopt },
        { "a path that is not text is left out", "get_request", R"({"path":5})", "agent-x", agent_log::Outcome::Error,
            std::nullopt, std::nullopt, "failed to deserialize parameters: invalid type: integer `5`, expected a string" },
        { "an unknown tool keeps its name", "create_request", "{}", std::nullopt, agent_log::Outcome::Error,
            std::nullopt, std::nullopt, "tool not found" },
        { "run_request carries the default environment", "run_request", R"({"path":"../x"})", "agent-x",
            agent_log::Outcome::Error, "../x", "Staging", "path escapes the workspace: ../x" },
        { "run_request carries its own environment", "run_request", R"({"path":"../x","environment":"Prod"})",
            "agent-x", agent_log::Outcome::Error, "../x", "Prod", "path escapes the workspace: ../x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)s.call(c.tool, c.arguments, c.client);
        // The cases share one log that keeps growing, so only the newest entry belongs to the
        // current case.
        auto entries = agent_log::tail(1);
        ASSERT_EQ(entries.size(), 1u);
        const auto& entry = entries[0];
        EXPECT_EQ(entry.tool, c.tool);
        EXPECT_EQ(entry.client, c.client.value_or("unknown"));
        EXPECT_EQ(entry.transport, agent_log::Transport::Headless);
        EXPECT_EQ(entry.outcome, c.outcome);
        EXPECT_EQ(entry.path, c.path);
        EXPECT_EQ(entry.environment, c.environment);
        EXPECT_EQ(entry.error, c.error);
    }
}

TEST(RunDetails, AreCopiedFromTheResultText)
{
    agent_log::AgentLogEntry entry;
    // A leftover value, to show that the fill replaces what the entry held before.
    entry.status = 7;
    fill_run_details(entry, mcp_protocol::text_result(R"({"method":"POST","status":201,"finalUrl":"http://x/",
        "redactedVars":["a","b"],"redactedAuth":true,"redactedTls":false,"secretsSent":["{{k}}",3],
        "needsApproval":true,"writeDecision":"allowed by setting","captured":["body /t \u2192 {{t}}"]})"));
    EXPECT_EQ(entry.method, "POST");
    EXPECT_EQ(entry.status, 201);
    EXPECT_EQ(entry.url, "http://x/");
    // Only the number of redacted variables is kept, not their names: ["a","b"] becomes 2.
    EXPECT_EQ(entry.redacted_vars, 2u);
    EXPECT_TRUE(entry.redacted_auth);
    // The 3 in secretsSent is not text, so it is skipped and the rest of the list is kept.
    EXPECT_EQ(entry.secrets_sent, std::vector<std::string> { "{{k}}" });
    EXPECT_TRUE(entry.needs_approval);
    EXPECT_EQ(entry.write_decision, "allowed by setting");
    EXPECT_EQ(entry.captured, std::vector<std::string> { "body /t \u2192 {{t}}" });

    // Filling the same entry again must clear what the new text lacks, so method goes from POST
    // back to empty. A redactedVars that is no list counts as 0.
    fill_run_details(entry, mcp_protocol::text_result(R"({"status":70000,"redactedVars":"x"})"));
    EXPECT_EQ(entry.status, std::nullopt) << "a status that is no HTTP status is left out";
    EXPECT_EQ(entry.redacted_vars, 0u);
    EXPECT_EQ(entry.method, std::nullopt);
}

TEST(Rel, GivesWorkspaceRelativeHandles)
{
    struct Case {
        const char* root;
        const char* path;
        const char* expected;
    };
    // The root matches only as whole path parts: "/wx/a" begins with the letters of "/w" but is
    // not inside it. A path outside the root comes back unchanged, and the root itself gives an
    // empty handle.
    const Case cases[] = {
        { "/w", "/w/Auth/login.request.yaml", "Auth/login.request.yaml" },
        { "/w/", "/w/Auth", "Auth" },
        { "/w", "/w", "" },
        { "/w", "/wx/a", "/wx/a" },
        { "/w/a", "/w", "/w" },
        { "/w", "/other/a", "/other/a" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.path);
        EXPECT_EQ(rel(c.root, c.path), c.expected);
    }
    // The byte 0xff is not valid UTF-8 and becomes U+FFFD, so the handle can be put into JSON
    // text.
    EXPECT_EQ(rel("/w", std::string("/w/bad\xff")), "bad\xEF\xBF\xBD");
}

TEST(JsonResult, PrintsSortedPrettyJsonOrFailsOnBadText)
{
    auto printed = json_result(json { { "b", json::array() }, { "a", json::object() }, { "c", { 1 } } });
    ASSERT_TRUE(printed.has_value());
    EXPECT_EQ((*printed)["content"][0]["text"], "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1\n  ]\n}");
    // Here a bad byte is not replaced as it is in rel; printing fails and the failure is returned
    // as an error, not thrown at the caller.
    auto failed = json_result(json { { "a", std::string("\xff") } });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, -32603);
    EXPECT_TRUE(failed.error().message.starts_with("serialize: ")) << failed.error().message;
}

TEST(ServerFor, TakesTheFolderOrAFreshPointer)
{
    test::DataFolder data;
    test::TempFolder workspace { "quoll-mcp-ws" };
    workspace.write("quoll.workspace.yaml", "name: Demo\n");
    auto none = server_for(std::nullopt, true);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), NO_WORKSPACE_MESSAGE);

    // The far-off written_at keeps the pointer fresh whenever the test runs.
    data.write("active-workspace.json",
        json { { "root", workspace.path().string() }, { "environment", "Staging" }, { "gui_pid", 1 }, { "written_at", 4'000'000'000u } }.dump());
    auto from_pointer = server_for(std::nullopt, false);
    ASSERT_TRUE(from_pointer.has_value()) << from_pointer.error().message();
    EXPECT_EQ((*from_pointer)->root(), workspace.path());
    EXPECT_EQ((*from_pointer)->environment(), "Staging");
    // Nine tools without the read-only flag, against the five that a read-only server lists.
    EXPECT_EQ((*from_pointer)->list_tools().size(), 9u);

    // The pointer file is still there and names the same workspace, but it is not consulted for
    // the environment once a folder is given.
    auto given = server_for(workspace.path().string(), true);
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ((*given)->environment(), std::nullopt) << "a folder given brings no default environment";
    EXPECT_NE((*given)->cookies(), (*from_pointer)->cookies()) << "every server has its own jar";
}

}
}
