// The agents panel in the real window, with the MCP SDK client as a real AI
// agent reaching the window's broker through `quoll mcp`, a real keyring
// behind the vault and nginx as the server the agent's requests go to.

#include "frontend.h"

#include "../vars/keyring_peer.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Page helpers of these tests: the status-bar indicator and the tab's parts.
constexpr const char* AGENT_HELPERS = R"JS(
  const indicator = () => document.querySelector('[data-agents-indicator]');
  const indicatorText = () => indicator()?.textContent.trim() ?? null;
  const tab = () => document.querySelector('[data-view=agents]');
  const section = () => tab()?.querySelector('[data-agents-section]');
)JS";

// How long an agent (the SDK client with its `quoll mcp`) may take.
constexpr auto AGENTS_LIMIT = std::chrono::seconds(90);

// The window and the agents share one home folder, `s_home`, which is how an agent's `quoll mcp`
// reaches this window's broker. Tests use either `agent()`, which blocks until the client has
// finished its steps, or `waiting_agent()`, which leaves a client connected while the page is
// driven.
class AgentsPanel : public FrontEnd {
protected:
    static void SetUpTestSuite()
    {
        // The base set-up comes first, then the private keyring's bus address goes into the shared
        // options. The assignment replaces the whole environment list, so a further variable
        // belongs in this same list. If the keyring isn't ready, the assertion returns before the
        // options are touched.
        FrontEnd::SetUpTestSuite();
        ASSERT_TRUE(KeyringPeer::shared().ready()) << "no private gnome-keyring could be started";
        s_options.environment = { { "DBUS_SESSION_BUS_ADDRESS", KeyringPeer::shared().address() } };
    }

    // The helper names are constants in the same scope as the script, so a script can't declare
    // its own top-level `tab`, `section` or `indicator`. They are functions because the page may
    // replace the elements between two steps: each call looks them up again.
    static nlohmann::json agents_run(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        return run(std::string(AGENT_HELPERS) + script, std::move(arguments));
    }

    // Polls `condition` (a page expression) in short scripts, so a slow
    // agent start never outlasts one script's time limit.
    static bool wait_until(const std::string& condition)
    {
        auto deadline = std::chrono::steady_clock::now() + AGENTS_LIMIT;
        while (std::chrono::steady_clock::now() < deadline) {
            // The `!!` turns an element, a string or null into a plain boolean, so any page
            // expression can serve as the condition.
            if (agents_run("return !!(" + condition + ");") == true)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // A workspace with the environment "Dev" whose secret `token` is in the
    // vault, and the saved requests given as file name → text.
    static std::string workspace_with(const std::string& name, const std::vector<std::pair<std::string, std::string>>& requests)
    {
        // Starts with no requests: the files are written last, after the environment has been
        // saved. Tests call this before `open_workspace`, so the page finds everything in place.
        auto root = make_workspace(name, {});
        // The secret is saved through the program's own bridge and not written as a file, since
        // its value has to end up in the vault. `environments` and `environmentPaths` run in
        // parallel, so the index of the new path finds its environment. Spreading `env` keeps its
        // other fields while the variable list is replaced.
        run(R"(
          const bridge = window.__QUOLL__;
          const path = await bridge.invoke('create_environment', { root: args[0], name: 'Dev' });
          const ws = await bridge.invoke('open_workspace', { root: args[0] });
          const env = ws.environments[ws.environmentPaths.indexOf(path)];
          await bridge.invoke('save_environment', { path, environment: { ...env,
            variables: [{ key: 'token', value: 'agent-s3cret', secret: true }] } });)",
            { root });
        for (const auto& [file, text] : requests)
            write_text(fs::path(root) / file, text);
        return root;
    }

    // Runs the SDK client against `quoll mcp --workspace root` with `steps`
    // until it ends; what it reports.
    static nlohmann::json agent(const std::string& root, const nlohmann::json& steps)
    {
        // The plan goes in on standard input and the report comes back as the output. The call
        // blocks this thread until the client exits, so the page can't be driven meanwhile, and
        // anything that needs an answer from the user would go unanswered.
        auto ran = run_command("/usr/bin/node " QUOLL_SOURCE_DIR "/tests/cli/peers/mcp_client.cjs", plan(root, steps).dump(),
            InputVia::StandardInput);
        EXPECT_EQ(ran.status, 0);
        // Parsing without exceptions turns broken output into a discarded value, which the next
        // check reports along with the raw text. The checks are EXPECT and not ASSERT because an
        // ASSERT can't be used in a function that returns a value; callers check the number of
        // steps themselves.
        auto out = nlohmann::json::parse(ran.output, nullptr, false);
        EXPECT_FALSE(out.is_discarded() || out.contains("driverError") || out.contains("connectError")) << ran.output;
        return out;
    }

    static nlohmann::json plan(const std::string& root, const nlohmann::json& steps, const std::string& client = "panel-agent")
    {
        // `HOME` and `XDG_DATA_HOME` must point into the window's own home, or `quoll mcp` would
        // look for its data, and so for the broker, somewhere else. `--workspace` is what the
        // panel later shows as "pinned to", and `clientName` is the name its session row carries.
        return {
            { "sdk", QUOLL_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol/sdk" },
            { "command", quoll_binary() },
            { "args", { "mcp", "--workspace", root } },
            { "env", { { "HOME", s_home->path().string() }, { "XDG_DATA_HOME", (s_home->path() / "data").string() } } },
            { "cwd", s_home->path().string() },
            { "clientName", client },
            { "steps", steps },
        };
    }

    // An agent that stays connected until its session is ended for it; its
    // report goes to "{client}.out" in the home.
    static std::unique_ptr<BackgroundProcess> waiting_agent(const std::string& root, const std::string& client)
    {
        // The plan, the report and the error output are all named after the client, so two agents
        // running at once need different names.
        auto plan_file = s_home->path() / (client + ".json");
        write_text(plan_file, plan(root, nlohmann::json::array({ { { "waitExit", 120000 } } }), client).dump());
        // The shell is there to feed the plan to standard input. `exec` then replaces it with
        // node, so waiting for this process means waiting for the client itself and not for a
        // shell around it. The path becomes part of the shell's command text and therefore has to
        // be quoted.
        return std::make_unique<BackgroundProcess>(
            std::vector<std::string> { "/bin/sh", "-c",
                "exec /usr/bin/node " QUOLL_SOURCE_DIR "/tests/cli/peers/mcp_client.cjs < " + shell_quote(plan_file.string()) },
            std::vector<std::pair<std::string, std::string>> {}, s_home->path() / (client + ".out"),
            s_home->path() / (client + ".err"));
    }

    // Expects the waiting agent's client to have seen its connection end.
    static void expect_ended(BackgroundProcess& agent, const std::string& client)
    {
        // The exit comes first: the report is only sure to be complete once the client has ended.
        EXPECT_EQ(agent.wait_for_exit(AGENTS_LIMIT), 0) << client;
        auto out = nlohmann::json::parse(read_file_text(s_home->path() / (client + ".out")), nullptr, false);
        // This assertion leaves only the helper, not the calling test. It also guards the lookup
        // of `steps` below, which needs an object.
        ASSERT_TRUE(out.is_object()) << read_file_text(s_home->path() / (client + ".err"));
        EXPECT_EQ(out["steps"], nlohmann::json::parse(R"([{"exited": true}])")) << out.dump();
    }

    // Builds a step for the plan and sends nothing itself. The path is relative to the workspace,
    // and `Dev` is the environment that `workspace_with` creates.
    static nlohmann::json run_request(const std::string& path)
    {
        return { { "tool", "run_request" }, { "arguments", { { "path", path }, { "environment", "Dev" } } } };
    }

    // The status of a run_request result, or the step itself when it failed.
    static nlohmann::json status_of(const nlohmann::json& step)
    {
        if (!step.contains("result"))
            return step;
        // The tool's answer is JSON inside the text of the first content item, so it takes a
        // second parse. An answer without a status is returned whole, so that a failed comparison
        // prints what came instead.
        auto text = nlohmann::json::parse(step["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
        return text.is_object() && text.contains("status") ? text["status"] : text;
    }

    static void set_access(bool on)
    {
        // Compares the state the core answers with, not just that the call went through.
        ASSERT_EQ(invoke("agent_set_enabled", { { "enabled", on } })["enabled"], on);
    }
};

TEST_F(AgentsPanel, AnUnboundSecretWaitsForApprovalAndTheRerunSendsIt)
{
    // A server that answers 200 only when the vault's token arrived.
    int port = free_port();
    // The port is kept in a variable because the approval is checked against it later: the chip
    // must show this server's origin.
    auto server = start_nginx(s_home->path() / "nginx-approve",
        "server { listen 127.0.0.1:@PORT@; location / { if ($http_authorization = \"Bearer agent-s3cret\") { return 200 \"sent\\n\"; }"
        " return 401 \"missing\\n\"; } }",
        port);
    // The token goes in a header (a default place for a secret) and in the
    // query string, which servers often echo back: approving needs consent.
    auto root = workspace_with("approve", { { "bearer.request.yaml",
        "id: 5a5a5a5a-0000-4000-8000-000000000001\nname: Bearer\nmethod: GET\nurl: '"
            + server.url("http", "127.0.0.1", "/secure") + "'\n"
            "headers:\n  - key: Authorization\n    value: Bearer {{token}}\nquery:\n  - key: k\n    value: '{{token}}'\n" } });
    set_access(true);
    open_workspace(root);
    EXPECT_EQ(agents_run("return await t.until(indicatorText);"), "Connect MCP");

    auto first = agent(root, nlohmann::json::array({ run_request("bearer.request.yaml") }));
    ASSERT_EQ(first["steps"].size(), 1u) << first.dump();
    // The 401 comes from nginx, so the request did go out, only without the token. An unapproved
    // secret holds back the secret and not the call.
    EXPECT_EQ(status_of(first["steps"][0]), 401) << "a secret left the machine before it was approved";

    // The agent has already exited here, so the pending approval outlives the session that caused
    // it. A click on the indicator opens the secrets section while something waits there.
    // `approve.disabled` is read on both sides of the consent click, with a frame between for the
    // page to redraw: it goes from true to false.
    auto card = agents_run(R"(
      await t.until(() => indicatorText() === 'Approval needed (1)');
      const tooltip = indicator().title;
      indicator().click();
      const card = await t.until(() => section()?.querySelector('[data-pending]'));
      const approve = card.querySelector('[data-approve]');
      const before = approve.disabled;
      card.querySelector('[data-risky-consent]').click();
      await t.frame();
      return { tooltip, section: section().dataset.agentsSection, before, after: approve.disabled,
        uses: [...card.querySelectorAll('.uses li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim()),
        badge: tab().querySelector('[data-section=secrets] .badge')?.textContent };)");
    EXPECT_EQ(card["tooltip"], "1 agent request waiting for your approval to use secrets");
    EXPECT_EQ(card["section"], "secrets");
    EXPECT_EQ(card["before"], true) << "Approve was enabled before the risk was accepted";
    EXPECT_EQ(card["after"], false);
    // One secret used in two places gives two entries, and only the query string is marked risky.
    // That one entry is enough to demand consent for the whole card.
    EXPECT_EQ(card["uses"], nlohmann::json({ "{{token}} in the query string risky", "{{token}} in a header" }));
    EXPECT_EQ(card["badge"], "1 waiting");

    // One click has three effects, and the script waits for all of them: the pending card goes,
    // the token gets a binding to where it may be sent, and the request is listed as approved.
    // Reading earlier could catch the section half updated.
    auto approved = agents_run(R"(
      section().querySelector('[data-approve]').click();
      await t.until(() => !section().querySelector('[data-pending]') && section().querySelector('[data-binding]')
        && section().querySelector('[data-approval]'));
      const binding = section().querySelector('[data-binding]');
      return { indicator: indicatorText(), error: tab().querySelector('[data-section-error]')?.textContent ?? null,
        chips: [...binding.querySelectorAll('.chip')].map((c) => c.textContent.trim()),
        approval: section().querySelector('[data-approval] .name').textContent };)");
    EXPECT_EQ(approved["indicator"], "Connect MCP");
    EXPECT_EQ(approved["error"], nullptr);
    // The binding holds the origin only: scheme, host and port, without the `/secure` path of the
    // request.
    EXPECT_EQ(approved["chips"], nlohmann::json({ "http://127.0.0.1:" + std::to_string(port) }));
    EXPECT_EQ(approved["approval"], "Bearer");

    // A new client process with the same, unedited request file: the approval isn't tied to the
    // session that first asked. The 200 also shows that the vault's value was filled in, as nginx
    // compares the complete header.
    auto rerun = agent(root, nlohmann::json::array({ run_request("bearer.request.yaml") }));
    ASSERT_EQ(rerun["steps"].size(), 1u) << rerun.dump();
    EXPECT_EQ(status_of(rerun["steps"][0]), 200) << rerun.dump();

    // Both calls are in the activity, the second with the secret it sent.
    auto activity = agents_run(R"(
      tab().querySelector('[data-section=activity]').click();
      const feed = await t.until(() => section().querySelectorAll('[data-tool=run_request]').length >= 2
        && section().querySelectorAll('[data-tool=run_request]'));
      return [...feed].slice(0, 2).map((e) => [e.querySelector('[data-result]').textContent, e.querySelector('.meta').textContent]);)");
    ASSERT_EQ(activity.size(), 2u);
    // The feed lists the newest call first, so entry 0 is the rerun with its 200 and entry 1 is
    // the first try with its 401.
    EXPECT_EQ(activity[0][0], "200");
    EXPECT_NE(activity[0][1].get<std::string>().find("panel-agent · via Quoll"), std::string::npos) << activity[0][1];
    EXPECT_NE(activity[0][1].get<std::string>().find("· sent {{token}}"), std::string::npos) << activity[0][1];
    EXPECT_EQ(activity[1][0], "401");
    EXPECT_NE(activity[1][1].get<std::string>().find("· needs approval"), std::string::npos) << activity[1][1];
}

TEST_F(AgentsPanel, ARefusedWriteCanBeAllowedForGoodFromItsActivityEntry)
{
    int port = free_port();
    // Answers 201 and not 200, so the status checked at the end can only be this server's answer
    // to the POST. The request uses no secret, which keeps approvals out of this test.
    auto server = start_nginx(s_home->path() / "nginx-writes", "server { listen 127.0.0.1:@PORT@; location / { return 201 \"made\\n\"; } }", port);
    auto root = workspace_with("writes", { { "create.request.yaml",
        "id: 5a5a5a5a-0000-4000-8000-000000000002\nname: Create user\nmethod: POST\nurl: '"
            + server.url("http", "127.0.0.1", "/users") + "'\n" } });
    set_access(true);
    open_workspace(root);

    // Writes are refused while Quoll is open, chosen in the Writes section.
    auto chosen = agents_run(R"(
      indicator().click();
      (await t.until(() => tab()?.querySelector('[data-section=writes]'))).click();
      const select = await t.until(() => { const s = section().querySelector('[data-setting=whenOpen]'); return s && !s.disabled && s; });
      select.value = 'deny';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      await t.until(() => !select.disabled);
      return [...select.options].map((o) => o.textContent);)");
    EXPECT_EQ(chosen, nlohmann::json({ "Ask me each time", "Allow", "Deny" }));
    // Asks the core, since the select alone would only prove what the page shows. The setting must
    // be in force before the agent starts: with "Ask me each time" the blocking `agent()` call
    // would leave the prompt with nobody to answer it.
    EXPECT_EQ(invoke("agent_write_settings", nlohmann::json::object())["whenOpen"], "deny");

    auto refused = agent(root, nlohmann::json::array({ run_request("create.request.yaml") }));
    ASSERT_EQ(refused["steps"].size(), 1u);
    EXPECT_TRUE(refused["steps"][0].contains("error")) << refused.dump();

    // `before` is copied out ahead of the click, because the same entry then gains the "Always
    // allowed" answer. The script goes to the Writes section only after that answer has appeared,
    // so the rule it looks for has been made by then.
    auto allowed = agents_run(R"(
      tab().querySelector('[data-section=activity]').click();
      const entry = await t.until(() => section().querySelector('[data-tool=run_request]'));
      const before = { result: entry.querySelector('[data-result]').textContent, meta: entry.querySelector('.meta').textContent };
      (await t.until(() => t.button('Always allow this request', entry))).click();
      const answer = await t.until(() => entry.querySelector('[data-always-allow-answer]'));
      tab().querySelector('[data-section=writes]').click();
      const rule = await t.until(() => section().querySelector('[data-rule]'));
      return { before, answer: answer.textContent, rule: rule.querySelector('.decision').textContent,
        name: rule.querySelector('.name').textContent };)");
    EXPECT_EQ(allowed["before"]["result"], "denied");
    EXPECT_NE(allowed["before"]["meta"].get<std::string>().find("· write refused"), std::string::npos) << allowed["before"];
    EXPECT_EQ(allowed["answer"], "Always allowed");
    EXPECT_EQ(allowed["rule"], "Always allow");
    EXPECT_EQ(allowed["name"], "Create user");

    // `whenOpen` is still `deny` here, so a 201 means that the rule for this one request wins over
    // the general setting.
    auto rerun = agent(root, nlohmann::json::array({ run_request("create.request.yaml") }));
    ASSERT_EQ(rerun["steps"].size(), 1u);
    EXPECT_EQ(status_of(rerun["steps"][0]), 201) << rerun.dump();
}

TEST_F(AgentsPanel, SwitchingAccessOffShowsAgentsOffAndEndsTheAgentsSession)
{
    auto root = workspace_with("switch", {});
    set_access(true);
    open_workspace(root);

    auto waiting = waiting_agent(root, "panel-agent");

    // The client was started in the background and may take a while to connect, so the page is
    // polled from here before a script relies on the session being there.
    ASSERT_TRUE(wait_until("indicatorText() === 'Agent connected'"));
    // With a session connected and nothing waiting for approval, the indicator opens the activity
    // section, not the secrets.
    auto connected = agents_run(R"(
      const tooltip = indicator().title;
      indicator().click();
      const row = await t.until(() => tab()?.querySelector('[data-session]'));
      return { tooltip, section: section().dataset.agentsSection, client: row.querySelector('.client').textContent,
        badge: row.querySelector('.pill').textContent, where: row.querySelector('.where').textContent.trim(),
        switchOn: tab().querySelector('[data-agent-access]').checked };)");
    EXPECT_EQ(connected["tooltip"], "1 AI agent connected through Quoll");
    EXPECT_EQ(connected["section"], "activity");
    EXPECT_EQ(connected["client"], "panel-agent");
    // The plan passes no `--allow-write`, so the session is shown with reading and running only.
    EXPECT_EQ(connected["badge"], "read + run");
    // The home folder is shortened to `~` in the row, so the expected text doesn't depend on where
    // the test's home lies.
    EXPECT_EQ(connected["where"], "pinned to ~/workspaces/switch");
    EXPECT_EQ(connected["switchOn"], true);

    // A single click on the switch has to do two things: refuse new agents and end the session
    // that is already open. The script therefore waits for the `disconnect` entry as well as for
    // the indicator before it counts the sessions.
    auto off = agents_run(R"(
      tab().querySelector('[data-agent-access]').click();
      await t.until(() => indicatorText() === 'Agents off');
      const card = tab().querySelector('[data-agents-connected]');
      await t.until(() => section().querySelector('[data-tool=disconnect]'));
      return { tooltip: indicator().title, sessions: card.querySelectorAll('[data-session]').length,
        note: card.querySelector('.note').textContent, none: card.querySelector('.none')?.textContent.trim(),
        ended: section().querySelector('[data-tool=disconnect] [data-result]').textContent,
        switchOn: tab().querySelector('[data-agent-access]').checked };)");
    EXPECT_EQ(off["tooltip"], "Agent access is off: no AI agent can connect");
    EXPECT_EQ(off["sessions"], 0);
    EXPECT_EQ(off["note"], "No AI agent can connect, even when Quoll is closed.");
    EXPECT_EQ(off["none"], "Agent access is off.");
    EXPECT_EQ(off["ended"], "ended");
    EXPECT_EQ(off["switchOn"], false);
    // The switch is page state; this makes sure that the core has turned access off too.
    EXPECT_EQ(invoke("agent_status", nlohmann::json::object())["enabled"], false);

    // The agent's side: its connection was ended, so the client stops.
    expect_ended(*waiting, "panel-agent");
}

TEST_F(AgentsPanel, DisconnectEndsOneAgentsSessionAndKeepsTheOthers)
{
    auto root = workspace_with("disconnect", {});
    set_access(true);
    open_workspace(root);
    // The names must differ: they tell the two session rows apart in the page and keep the two
    // reports in separate files.
    auto first = waiting_agent(root, "first-agent");
    auto second = waiting_agent(root, "second-agent");

    ASSERT_TRUE(wait_until("indicatorText() === 'Agent connected (2)'"));
    // The chain of `&&` waits until both rows exist but yields the first agent's row, the one
    // whose button is clicked. The message and the session list are waited for separately, so that
    // `left` is read only after the row has gone and the count has dropped.
    auto ended = agents_run(R"(
      const tooltip = indicator().title;
      indicator().click();
      const rowOf = (name) => [...tab().querySelectorAll('[data-session]')].find((r) => r.querySelector('.client').textContent === name);
      const row = await t.until(() => rowOf('first-agent') && rowOf('second-agent') && rowOf('first-agent'));
      t.button('Disconnect', row).click();
      const message = await t.until(() => tab().querySelector('[data-disconnect-message]'));
      await t.until(() => !rowOf('first-agent') && indicatorText() === 'Agent connected');
      return { tooltip, message: message.textContent, left: [...tab().querySelectorAll('[data-session] .client')].map((c) => c.textContent) };)");
    EXPECT_EQ(ended["tooltip"], "2 AI agents connected through Quoll");
    EXPECT_EQ(ended["message"],
        "Disconnected first-agent. Its host may start it again; turn off Agent access to keep every agent out.");
    EXPECT_EQ(ended["left"], nlohmann::json({ "second-agent" }));
    expect_ended(*first, "first-agent");
    // A limit of zero doesn't wait, it only asks: `nullopt` means that the client is still
    // running. This comes after the first agent's exit, when a disconnect that ended both has had
    // time to show.
    EXPECT_EQ(second->wait_for_exit(std::chrono::milliseconds(0)), std::nullopt) << "the other agent was ended too";
}


TEST_F(AgentsPanel, ConnectOffersTheConfigAddsItToADetectedHostAndSetsTheMachineSwitches)
{
    auto root = workspace_with("connect", {});
    // The `.cursor` folder is what makes the host count as detected, so it has to exist before the
    // section is opened. Removing `mcp.json` makes sure that the file read later was written by
    // this test; a missing file is no error for `fs::remove`.
    fs::create_directories(s_home->path() / ".cursor");
    fs::remove(s_home->path() / ".cursor" / "mcp.json");
    open_workspace(root);

    // The texts are copied at each stage, as `config` is one live element that changes with every
    // option. Both options stay on at the end, and the "Add to Cursor" step below relies on that.
    auto shown = agents_run(R"(
      indicator().click();
      (await t.until(() => tab()?.querySelector('[data-section=connect]'))).click();
      const config = await t.until(() => section().querySelector('[data-config]'));
      const plain = { config: config.textContent, command: section().querySelector('[data-cli-command]').textContent };
      section().querySelector('[data-option=pin]').click();
      await t.frame();
      const pinned = { config: config.textContent, command: section().querySelector('[data-cli-command]').textContent };
      section().querySelector('[data-option=allowWrite]').click();
      await t.until(() => config.textContent.includes('--allow-write'));
      return { plain, pinned, hosts: [...section().querySelectorAll('button')].map((b) => b.textContent.trim()).filter((b) => b.startsWith('Add to')),
        detected: section().querySelector('.hosts span').textContent };)");
    EXPECT_EQ(shown["plain"]["config"].get<std::string>().find(root), std::string::npos);
    EXPECT_NE(shown["pinned"]["config"].get<std::string>().find(root), std::string::npos) << shown["pinned"];
    EXPECT_NE(shown["pinned"]["command"].get<std::string>().find("--workspace"), std::string::npos) << shown["pinned"];
    EXPECT_EQ(shown["hosts"], nlohmann::json({ "Add to Cursor" }));
    EXPECT_EQ(shown["detected"], "Detected on this machine: Cursor");

    auto added = agents_run(R"(
      t.button('Add to Cursor', section()).click();
      return (await t.until(() => section().querySelector('[data-host-answer]'))).className.includes('error');)");
    EXPECT_EQ(added, false);
    auto written = nlohmann::json::parse(read_file_text(s_home->path() / ".cursor" / "mcp.json"), nullptr, false);
    ASSERT_TRUE(written.is_object()) << read_file_text(s_home->path() / ".cursor" / "mcp.json");
    auto args = written["mcpServers"]["quoll"]["args"];
    // The file must carry the options chosen in the page and not the defaults: `--allow-write`
    // from one box, the workspace's path from the other.
    EXPECT_NE(std::find(args.begin(), args.end(), "--allow-write"), args.end()) << written.dump();
    EXPECT_NE(std::find(args.begin(), args.end(), root), args.end()) << written.dump();

    // The two machine switches: each box writes its setting at once.
    auto before = invoke("mcp_connect_info", { { "root", root } });
    // Only a frame is awaited here, which says nothing about when the core has stored the
    // settings. The loop below polls the core for that.
    auto toggled = agents_run(R"(
      const box = (name) => section().querySelector(`[data-option=${name}]`);
      const note = (name) => box(name).closest('label').querySelector('.faint').textContent;
      const was = { clear: box('clearOnExit').checked, cli: box('cliSecrets').checked };
      box('clearOnExit').click();
      box('cliSecrets').click();
      await t.frame();
      return { was, cliNote: note('cliSecrets') };)");
    // Declared outside the loop so that the last answer is still there after a timeout, and the
    // checks below then fail on real values. The loop ends only when both settings have changed,
    // because each box writes its own.
    nlohmann::json after;
    for (auto deadline = std::chrono::steady_clock::now() + AGENTS_LIMIT; std::chrono::steady_clock::now() < deadline;) {
        after = invoke("mcp_connect_info", { { "root", root } });
        if (after["clearOnExit"] != before["clearOnExit"] && after["cliSecrets"] != before["cliSecrets"])
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(toggled["was"]["clear"], before["clearOnExit"]);
    EXPECT_EQ(toggled["was"]["cli"], before["cliSecrets"]);
    // Compared with the opposite of the earlier value and not with a fixed one, so the test holds
    // whatever the switches were set to at the start.
    EXPECT_EQ(after["clearOnExit"], !before["clearOnExit"].get<bool>());
    EXPECT_EQ(after["cliSecrets"], !before["cliSecrets"].get<bool>());
    // The note has to fit the new state. If `cliSecrets` was off, the click turned it on and the
    // longer warning is expected; if it was on, the shorter text is.
    EXPECT_EQ(toggled["cliNote"], after["cliSecrets"] == true
            ? "quoll run sends vault secrets. Any program that can run quoll can use them, an AI agent's shell included."
            : "quoll run sends requests without vault secrets");
}

}
}
