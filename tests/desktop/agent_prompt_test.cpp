// An agent's write request asks the user in the window: the official MCP
// SDK client is the agent, connected through the real `quoll mcp` to the
// running program's broker, and the prompt is answered (or left alone) in
// the page the way a user does it. httpbin on loopback receives the sends.
#include "frontend.h"

#include "support/background_process.h"
#include "support/file_text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Prompt helpers on top of the page helpers.
constexpr const char* PROMPT_HELPERS = R"JS(
  const p = {
    box: () => document.querySelector('[data-agent-prompt]'),
    shown: () => {
      const box = p.box();
      if (!box) return null;
      return {
        id: Number(box.dataset.agentPrompt),
        title: box.querySelector('h2').textContent,
        countdown: box.querySelector('[data-countdown]').textContent,
        countdownTip: box.querySelector('[data-countdown]').title,
        what: box.querySelector('.what').textContent,
        method: box.querySelector('.method').textContent,
        url: box.querySelector('.url').textContent,
        body: box.querySelector('[data-prompt-body]')?.textContent ?? null,
        values: [...box.querySelectorAll('.values li')].map((li) => li.textContent),
        answers: [...box.querySelectorAll('[data-answer]')].map((b) => [b.textContent.trim(), b.title || null]),
        more: box.querySelector('[data-more]')?.textContent ?? null,
        focused: box.contains(document.activeElement),
      };
    },
    answer: (choice) => p.box().querySelector(`[data-answer="${choice}"]`).click(),
  };
)JS";

// How long a test waits for the agent's side: its process, the relay, the
// broker and the page under a loaded machine.
constexpr auto AGENT_LIMIT = std::chrono::seconds(150);

class AgentPrompts : public FrontEnd {
protected:
    // Each test reads the activity log as its own: a fresh program (no
    // prompt of an earlier test left on the page) over an emptied log.
    void SetUp() override
    {
        start();
        invoke("agent_log_clear", nlohmann::json::object());
        ASSERT_TRUE(invoke("agent_log", { { "limit", 200 } }).empty());
    }

    static nlohmann::json prompt_run(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        return run(std::string(PROMPT_HELPERS) + script, std::move(arguments));
    }

    // Polls the page until `expression` is truthy; its last value.
    static nlohmann::json wait_in_page(const std::string& expression, nlohmann::json arguments = nlohmann::json::array(),
        std::chrono::seconds limit = std::chrono::seconds(90))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        nlohmann::json value;
        do {
            value = prompt_run("return " + expression + ";", arguments);
            if (!value.is_null() && value != false)
                return value;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return value;
    }

    // A workspace open in the page with one POST request that sends its
    // body to httpbin.
    static std::string open_post_workspace(const std::string& name, const std::string& url)
    {
        std::string root = make_workspace(name, {});
        auto path = invoke("create_request", { { "dir", root }, { "name", "Create user" }, { "protocol", "http" } }).get<std::string>();
        auto request = invoke("load_request", { { "path", path } });
        request["method"] = "POST";
        request["url"] = url;
        request["body"] = { { "kind", "raw" }, { "content", "{\"user\":\"{{user}}\"}" }, { "contentType", "application/json" } };
        invoke("save_request", { { "path", path }, { "request", request } });
        invoke("create_environment", { { "root", root }, { "name", "Staging" } });
        open_workspace(root);
        return root;
    }

    // The SDK client running `steps` against `quoll mcp --workspace root`
    // in the background, in the program's own data folder, so that it
    // reaches the program's broker.
    struct Agent {
        std::unique_ptr<BackgroundProcess> process;
        fs::path out;
        fs::path err;
    };
    static Agent start_agent(const std::string& root, const nlohmann::json& steps, const std::string& tag)
    {
        nlohmann::json plan {
            { "sdk", QUOLL_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol/sdk" },
            { "command", quoll_binary() },
            { "args", { "mcp", "--workspace", root } },
            { "env", { { "HOME", s_home->path().string() }, { "XDG_DATA_HOME", (s_home->path() / "data").string() } } },
            { "cwd", s_home->path().string() },
            { "clientName", "prompt-agent" },
            { "steps", steps },
        };
        fs::path plan_file = s_home->path() / ("agent-" + tag + ".json");
        std::ofstream(plan_file) << plan.dump();
        Agent agent;
        agent.out = s_home->path() / ("agent-" + tag + ".out");
        agent.err = s_home->path() / ("agent-" + tag + ".err");
        agent.process = std::make_unique<BackgroundProcess>(
            std::vector<std::string> { "/bin/sh", "-c",
                "exec /usr/bin/node " QUOLL_SOURCE_DIR "/tests/cli/peers/mcp_client.cjs < \"$0\"", plan_file.string() },
            std::vector<std::pair<std::string, std::string>> {}, agent.out, agent.err);
        return agent;
    }

    static nlohmann::json finish(Agent& agent)
    {
        EXPECT_EQ(agent.process->wait_for_exit(AGENT_LIMIT), 0) << "the agent did not finish";
        auto out = nlohmann::json::parse(read_file_text(agent.out), nullptr, false);
        EXPECT_FALSE(out.is_discarded()) << read_file_text(agent.out);
        EXPECT_FALSE(out.contains("driverError") || out.contains("connectError")) << out.dump();
        return out;
    }

    static nlohmann::json run_post(nlohmann::json extra = nlohmann::json::object())
    {
        nlohmann::json step { { "tool", "run_request" },
            { "arguments", { { "path", "create-user.request.yaml" }, { "environment", "Staging" }, { "variables", { { "user", "ann" } } } } } };
        step.update(extra);
        return step;
    }

    // The write decisions of the agent's run_request calls, oldest first.
    static std::vector<std::string> write_decisions()
    {
        std::vector<std::string> decisions;
        auto entries = invoke("agent_log", { { "limit", 200 } });
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if ((*it)["tool"] == "run_request")
                decisions.push_back((*it).value("writeDecision", ""));
        return decisions;
    }

    static std::string error_message(const nlohmann::json& step)
    {
        std::string message = step["error"].value("message", "");
        std::string prefix = "MCP error " + std::to_string(step["error"].value("code", 0)) + ": ";
        return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
    }
};

TEST_F(AgentPrompts, APostAsksEscapeDeniesAndAllowForThisSessionLetsTheNextCallThrough)
{
    auto httpbin = start_httpbin();
    std::string root = open_post_workspace("Prompted", httpbin.url("http", "127.0.0.1", "/post"));
    auto agent = start_agent(root, nlohmann::json::array({ run_post(), run_post(), run_post() }), "session");

    // The first call asks: the dialog shows over the page and takes the keyboard.
    auto first = wait_in_page("p.shown()");
    ASSERT_TRUE(first.is_object()) << "no prompt showed: " << read_file_text(agent.err) << invoke("agent_log", { { "limit", 5 } });
    EXPECT_EQ(first["title"], "An AI agent wants to change something");
    EXPECT_EQ(first["what"], "prompt-agent wants to run Create user (create-user.request.yaml, Staging)");
    EXPECT_EQ(first["method"], "POST");
    EXPECT_EQ(first["url"], httpbin.url("http", "127.0.0.1", "/post"));
    EXPECT_EQ(first["body"], "{\"user\":\"ann\"}");
    EXPECT_EQ(first["values"], nlohmann::json::array({ "user = ann" }));
    EXPECT_EQ(first["more"], nullptr);
    EXPECT_EQ(first["countdownTip"], "Refused automatically if you don't answer");
    std::string countdown = first["countdown"];
    ASSERT_TRUE(countdown.ends_with("s")) << countdown;
    int seconds = std::stoi(countdown);
    EXPECT_TRUE(seconds >= 1 && seconds <= 60) << countdown;
    using Pair = std::pair<std::string, nlohmann::json>;
    const Pair answers[] = { { "Deny", nullptr },
        { "Always deny", "Refuse this request whenever an agent tries it, until it's edited" },
        { "Always allow", "Run this request (with any values) whenever an agent asks, until it's edited" },
        { "Allow for this session", "Run this request (with any values) for the rest of this agent's session" },
        { "Allow once", nullptr } };
    auto expected = nlohmann::json::array();
    for (const auto& [label, tooltip] : answers)
        expected.push_back(nlohmann::json::array({ label, tooltip }));
    EXPECT_EQ(first["answers"], expected);
    EXPECT_EQ(wait_in_page("p.shown().focused"), true);

    // Escape is "Deny"; the agent's second call asks again with a new prompt.
    prompt_run("t.key('Escape');");
    auto next = wait_in_page("p.shown()?.id > args[0] && p.shown()", nlohmann::json::array({ first["id"] }));
    ASSERT_TRUE(next.is_object()) << "the second call did not ask";
    prompt_run("p.answer('session');");

    // The third call runs without asking; the dialog is gone.
    auto out = finish(agent);
    ASSERT_EQ(out["steps"].size(), 3u) << out.dump();
    EXPECT_EQ(error_message(out["steps"][0]), "The user refused this request in Quoll.");
    for (int i : { 1, 2 }) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(out["steps"][i].contains("result")) << out["steps"][i].dump();
        auto result = nlohmann::json::parse(out["steps"][i]["result"]["content"][0]["text"].get<std::string>());
        EXPECT_EQ(result["status"], 200) << result.dump();
    }
    EXPECT_EQ(write_decisions(),
        (std::vector<std::string> { "asked: refused", "asked: allowed for this session", "allowed for this session" }));
    EXPECT_EQ(wait_in_page("!p.box()"), true);
}

TEST_F(AgentPrompts, AnUnansweredPromptRunsOutAndTheAgentGetsItsError)
{
    auto httpbin = start_httpbin();
    std::string root = open_post_workspace("Unanswered", httpbin.url("http", "127.0.0.1", "/post"));
    // The core waits a minute for an answer; the agent waits longer than that.
    auto agent = start_agent(root, nlohmann::json::array({ run_post({ { "timeoutMs", 150000 } }) }), "expired");

    auto shown = wait_in_page("p.shown()");
    ASSERT_TRUE(shown.is_object()) << "no prompt showed: " << read_file_text(agent.err) << invoke("agent_log", { { "limit", 5 } });
    // The countdown runs down while nobody answers.
    std::string first = shown["countdown"];
    auto later = wait_in_page("p.shown()?.countdown !== args[0] && p.shown()?.countdown", nlohmann::json::array({ first }));
    ASSERT_TRUE(later.is_string()) << "the countdown did not move";
    EXPECT_LT(std::stoi(later.get<std::string>()), std::stoi(first));

    // The core gives up on its own: the dialog goes and the agent is told why.
    EXPECT_EQ(wait_in_page("!p.box()", nlohmann::json::array(), std::chrono::seconds(120)), true);
    auto out = finish(agent);
    ASSERT_EQ(out["steps"].size(), 1u) << out.dump();
    EXPECT_EQ(out["steps"][0]["error"]["code"], -32600) << out.dump();
    EXPECT_EQ(error_message(out["steps"][0]),
        "Quoll asked the user to allow this request and got no answer in time. Ask the user to check Quoll, then try again.");
    EXPECT_EQ(write_decisions(), (std::vector<std::string> { "asked: no answer" }));
}

TEST_F(AgentPrompts, TwoWaitingPromptsShowOneAfterTheOtherAndKeepTheKeyboard)
{
    auto httpbin = start_httpbin();
    std::string root = open_post_workspace("Queued", httpbin.url("http", "127.0.0.1", "/post"));
    auto one = start_agent(root, nlohmann::json::array({ run_post() }), "one");
    auto two = start_agent(root, nlohmann::json::array({ run_post() }), "two");

    auto first = wait_in_page("p.shown()?.more && p.shown()");
    ASSERT_TRUE(first.is_object()) << "the two prompts did not show: " << read_file_text(one.err) << read_file_text(two.err);
    EXPECT_EQ(first["more"], "1 more waiting");
    // The window's shortcuts stay below the dialog: Ctrl+T opens no tab.
    auto tabs = prompt_run("const before = t.tabs().length; t.key('t', { ctrlKey: true }); await t.frame(); return [before, t.tabs().length];");
    EXPECT_EQ(tabs[0], tabs[1]);

    prompt_run("p.answer('once');");
    auto second = wait_in_page("p.shown()?.id > args[0] && p.shown()", nlohmann::json::array({ first["id"] }));
    ASSERT_TRUE(second.is_object()) << "the second prompt did not follow";
    EXPECT_EQ(second["more"], nullptr);
    prompt_run("p.answer('alwaysDeny');");

    std::vector<std::string> outcomes;
    for (auto* agent : { &one, &two }) {
        auto out = finish(*agent);
        ASSERT_EQ(out["steps"].size(), 1u) << out.dump();
        const auto& step = out["steps"][0];
        outcomes.push_back(step.contains("result") ? "sent" : error_message(step));
    }
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string> { "The user refused this request in Quoll, and will keep refusing it.", "sent" }));
    auto rules = invoke("agent_write_rules", { { "root", root } });
    ASSERT_EQ(rules.size(), 1u) << rules.dump();
    EXPECT_EQ(rules[0]["decision"], "deny");
    EXPECT_EQ(rules[0]["path"], "create-user.request.yaml");
    EXPECT_EQ(wait_in_page("!p.box()"), true);
}

}
}
