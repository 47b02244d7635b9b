// run_request on a server inside the running application (transport app),
// where the user can be asked and blocked requests wait for approval. The
// user's answers are given through the prompt table, as the window gives them.

#include "../engine/peer.h"
#include "agent/agent_pending.h"
#include "agent/agent_prompt.h"
#include "agent/data_folder.h"
#include "codec/json_value_reader.h"
#include "mcp_server/quoll_mcp.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quoll::mcp_server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each test gets a fresh data folder, workspace and local peer. Members are initialised in the
// order they are declared, so httpbin has to stay ahead of base, which is built from its port.
// SetUp runs after both and can therefore write base into the request files.
class AppRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        workspace.write("quoll.workspace.yaml", "name: App\n");
        workspace.write("post.request.yaml", "id: 1\nname: Post It\nmethod: POST\nurl: " + base + "/anything\n");
        workspace.write(".env/Dev.env.yaml",
            "id: 2\nname: Dev\nvariables:\n  - key: key\n    secret: true\n    reference: 44444444-4444-4444-8444-444444444444\n");
        workspace.write("secret.request.yaml",
            "id: 3\nname: Secret\nmethod: GET\nurl: " + base + "/anything\nheaders:\n  - key: X-Key\n    value: '{{key}}'\n");
        // With no bindings, the secret in Dev is not cleared for any request. A write opens a
        // prompt where the user can be asked and is denied where nobody can, so an allowed
        // headless write has to come from a stored rule.
        data.write("agent-policy.json", R"({"bindings":{},"writes":{"whenOpen":"ask","whenNoPrompt":"deny"}})");
    }
    // Every call makes a separate server, and each one counts as its own connection: a session
    // answer or an open prompt on one does not carry over to the next.
    std::shared_ptr<QuollMcp> app_server()
    {
        auto server = QuollMcp::create(workspace.path(), "Dev", true);
        // A server starts out as headless, so the transport has to be set before the first call
        // for the user to be asked.
        server->set_transport(agent_log::Transport::App);
        return server;
    }
    // Blocks for as long as the call waits on a prompt. A test that expects a prompt therefore
    // runs this through std::async and answers from its own thread.
    static ToolOutcome call(QuollMcp& server, std::string arguments, std::stop_token stop = {})
    {
        mcp_protocol::ToolCall call { "run_request", codec::parse_json_value_text(arguments).value(), stop };
        return server.call_tool(call, std::string("agent-x"));
    }
    // Answers the next prompt that opens, once it is open.
    static std::optional<agent_prompt::Prompt> answer_next(agent_prompt::Answer answer)
    {
        // Polls up to 1000 times at 10 ms, about ten seconds, then gives nullopt instead of
        // looping forever.
        for (int i = 0; i < 1000; ++i) {
            auto open = agent_prompt::list();
            if (!open.empty()) {
                (void)agent_prompt::answer(open.front().id, answer);
                // The entry comes from the list taken before the answer, so its fields can still
                // be checked once the prompt is gone. Only the first prompt is answered, which
                // suits tests with one call waiting.
                return open.front();
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    static json result_of(const ToolOutcome& outcome)
    {
        EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message);
        // EXPECT_TRUE records the failure but does not stop the function. Returning a null value
        // here keeps the next line from reading a result that is not there, and the caller's
        // comparison then fails too.
        if (!outcome)
            return {};
        // The tool's JSON travels as text inside the first content item, so it has to be parsed a
        // second time.
        return json::parse((*outcome)["content"][0]["text"].get<std::string>());
    }

    test::DataFolder data;
    test::TempFolder workspace { "quoll-app-run" };
    test::Peer httpbin = test::start_httpbin();
    std::string base = "http://127.0.0.1:" + std::to_string(httpbin.port());
};

TEST_F(AppRun, ASessionAnswerAllowsTheShapeForThisConnectionOnly)
{
    auto server = app_server();
    // The lambda holds server by reference. That works because server is declared first and a
    // future from std::async waits for its task when destroyed, so the call ends before the server
    // goes.
    auto first = std::async(std::launch::async, [&] { return call(*server, R"({"path":"post.request.yaml"})"); });
    auto prompt = answer_next(agent_prompt::Answer::Session);
    ASSERT_TRUE(prompt.has_value());
    EXPECT_EQ(prompt->client, "agent-x");
    EXPECT_EQ(prompt->path, "post.request.yaml");
    EXPECT_EQ(prompt->name, "Post It");
    EXPECT_EQ(prompt->method, "POST");
    EXPECT_EQ(prompt->environment, "Dev");
    EXPECT_EQ(result_of(first.get())["writeDecision"], "asked: allowed for this session");

    // The same shape on the same connection goes without asking.
    EXPECT_EQ(result_of(call(*server, R"({"path":"post.request.yaml"})"))["writeDecision"], "allowed for this session");
    // The call above ran on this thread with nobody answering, so its decision could not have come
    // from a prompt. The empty list shows that none was left behind either.
    EXPECT_TRUE(agent_prompt::list().empty());

    // A new connection is asked again; a refusal ends the call with its data.
    auto other = app_server();
    auto refused = std::async(std::launch::async, [&] { return call(*other, R"({"path":"post.request.yaml"})"); });
    ASSERT_TRUE(answer_next(agent_prompt::Answer::Deny).has_value());
    auto outcome = refused.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, -32600);
    EXPECT_EQ(outcome.error().message, "The user refused this request in Quoll.");
    // A refused call has no result text, so the decision is found in the error's data instead. The
    // log entry below has to carry the same words.
    EXPECT_EQ(outcome.error().data, json({ { "writeDecision", "asked: refused" }, { "writeRefused", true } }));
    auto entries = agent_log::tail(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].outcome, agent_log::Outcome::Denied);
    EXPECT_EQ(entries[0].write_decision, "asked: refused");
}

TEST_F(AppRun, RememberedAnswersBecomeRulesForEveryConnection)
{
    auto server = app_server();
    auto first = std::async(std::launch::async, [&] { return call(*server, R"({"path":"post.request.yaml"})"); });
    // Unlike a session answer, this one is stored outside the server, which is why a second server
    // can see it.
    ASSERT_TRUE(answer_next(agent_prompt::Answer::Always).has_value());
    EXPECT_EQ(result_of(first.get())["writeDecision"], "asked: always allowed");
    // Headless too: a rule holds whether or not anyone can be asked.
    auto headless = QuollMcp::create(workspace.path(), std::nullopt, true);
    // The first run used Dev and this one has no environment, yet the rule still matches. It also
    // wins over the policy's deny for calls without a prompt.
    EXPECT_EQ(result_of(call(*headless, R"({"path":"post.request.yaml"})"))["writeDecision"], "always allowed");
}

TEST_F(AppRun, ACancelledCallWithdrawsItsPromptAndSendsNothing)
{
    auto server = app_server();
    std::stop_source stop;
    auto pending = std::async(std::launch::async, [&] { return call(*server, R"({"path":"post.request.yaml"})", stop.get_token()); });
    // The stop must come after the prompt has opened. An earlier one could end the call before
    // there was anything to withdraw.
    for (int i = 0; i < 1000 && agent_prompt::list().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(agent_prompt::list().size(), 1u);
    stop.request_stop();
    auto outcome = pending.get();
    ASSERT_FALSE(outcome.has_value());
    // Being cancelled is told apart from a refusal by its decision text, but writeRefused is true
    // in both cases.
    EXPECT_EQ(outcome.error().data, json({ { "writeDecision", "asked: no answer" }, { "writeRefused", true } }));
    EXPECT_TRUE(agent_prompt::list().empty());
}

TEST_F(AppRun, AnUnboundSecretIsWithheldAndQueuedOnce)
{
    auto server = app_server();
    // A GET opens no write prompt, so the call can run on this thread. The missing binding does
    // not fail it: the request goes out and only the secret is held back.
    json result = result_of(call(*server, R"({"path":"secret.request.yaml"})"));
    EXPECT_EQ(result["needsApproval"], true);
    EXPECT_EQ(result["secretsSent"], json::array());
    ASSERT_FALSE(result["secretsWithheld"].empty()) << "one reason a violation";
    std::string note = result["notes"][0];
    EXPECT_TRUE(note.starts_with("Sent without its secrets: ")) << note;
    EXPECT_TRUE(note.ends_with(" The user can approve it in Quoll (Connect MCP \u2192 Secrets).")) << note;
    (void)call(*server, R"({"path":"secret.request.yaml"})");
    auto queued = agent_pending::list();
    // Two calls for the same request share one queue entry, and its attempts count rises to 2.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].attempts, 2u);
}


TEST_F(AppRun, OneConnectionKeepsABoundedNumberOfPromptsOpen)
{
    auto server = app_server();
    // Waits until at least count prompts are open, then returns the number actually open, so the
    // comparison also catches too many.
    auto open_prompts = [](size_t count) {
        for (int i = 0; i < 1000 && agent_prompt::list().size() < count; ++i)
            std::this_thread::sleep_for(10ms);
        return agent_prompt::list().size();
    };
    std::vector<std::future<ToolOutcome>> waiting;
    for (size_t i = 0; i < MAX_OPEN_PROMPTS; ++i)
        waiting.push_back(std::async(std::launch::async, [&] { return call(*server, R"({"path":"post.request.yaml"})"); }));
    ASSERT_EQ(open_prompts(MAX_OPEN_PROMPTS), MAX_OPEN_PROMPTS);

    // Runs on this thread because a call over the limit has to fail at once. If it waited for a
    // prompt, nothing here would answer it.
    auto refused = call(*server, R"({"path":"post.request.yaml"})");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, -32600);
    // The text spells out the limit, so changing MAX_OPEN_PROMPTS from 4 means changing this
    // expectation as well.
    EXPECT_EQ(refused.error().message,
        "Quoll is already asking the user about 4 of this agent's requests; wait for those answers, then try again.");
    EXPECT_EQ(agent_prompt::list().size(), MAX_OPEN_PROMPTS) << "no prompt opened for it";

    // Another connection is still asked.
    auto other = app_server();
    waiting.push_back(std::async(std::launch::async, [&] { return call(*other, R"({"path":"post.request.yaml"})"); }));
    EXPECT_EQ(open_prompts(MAX_OPEN_PROMPTS + 1), MAX_OPEN_PROMPTS + 1);
    // Every prompt needs an answer before the futures are read, since get() blocks until its call
    // returns. That is five answers: four for the first connection and one for the other.
    for (const auto& prompt : agent_prompt::list())
        (void)agent_prompt::answer(prompt.id, agent_prompt::Answer::Deny);
    for (auto& pending : waiting) {
        auto outcome = pending.get();
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().message, "The user refused this request in Quoll.");
    }
}

}
}
