// `quoll mcp` as an AI host meets it: the official MCP SDK client spawns the
// real executable against fixture workspaces and a private data folder.

#include "quoll_process.h"
#include "mcp_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Drives `quoll mcp` through scripted conversations and checks the exact replies, exit codes, log
// entries and files left on disk. A conversation test passes workspace_args() and a JSON array of
// steps to host(), then reads `steps` in the result by the position of the step it sent, next to
// `initialize`, `exit` and `stderr`. Tests about a failed start call run_quoll() instead, which
// gives the process no input. Results and log entries are matched by position, so a step put in
// the middle shifts the indices after it. The expected values also depend on what the demo
// workspace contains.
constexpr const char* ACCESS_OFF = "Agent access is turned off in Quoll. Turn it on under Connect MCP to let an AI connect.";

// Puts the demo workspace on top of what McpHost prepares, before each test. m_workspace and
// m_data are inherited, and tests add their own files with write() before they start the process.
class McpCommand : public quoll::test::McpHost {
protected:
    void SetUp() override
    {
        // GoogleTest calls only the most derived SetUp, so the base version has to be called here
        // by hand, and before the workspace is written.
        McpHost::SetUp();
        write_demo_workspace();
    }
};

}

// Lists the tools once without and once with write access. The second run must show the same
// identity, one more sentence of instructions and four more tools.
TEST_F(McpCommand, InitializeGivesIdentityInstructionsAndTheToolsOfItsMode)
{
    // The adjacent literals join into one string that is compared whole, so a changed space at a
    // seam fails the test. The writable case appends to it, which is why its extra text begins
    // with a space.
    std::string base_instructions
        = "Quoll exposes your open API workspace. Use list_workspace to browse requests, get_request to inspect one, "
          "list_environments to see variables, and run_request to send a request and read the response. You never "
          "see secret values: a request the user approved in Quoll sends its secrets for you, others run without "
          "them and report why. Scripts do not run.";
    struct Case {
        const char* name;
        bool allow_write;
        std::string instructions;
        std::vector<std::string> tools;
    };
    // Tool names stand in alphabetical order because the comparison below is by position: the
    // server has to list them in this order too.
    const Case cases[] = {
        { "read-only", false, base_instructions,
            { "get_history", "get_request", "list_environments", "list_workspace", "run_request" } },
        { "writable", true,
            base_instructions
                + " Authoring tools (create_request/create_folder/create_environment/set_environment_value) are enabled.",
            { "create_environment", "create_folder", "create_request", "get_history", "get_request",
                "list_environments", "list_workspace", "run_request", "set_environment_value" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The braces matter: nlohmann turns a list of pairs that start with a string into an
        // object, so this is an array holding the one step {"list": true}.
        json out = host(workspace_args(c.allow_write), json::array({ { { "list", true } } }));
        EXPECT_EQ(out["initialize"]["serverVersion"], json({ { "name", "quoll" }, { "version", "0.3.0" } }));
        EXPECT_EQ(out["initialize"]["capabilities"], json({ { "tools", json::object() } }));
        EXPECT_EQ(out["initialize"]["instructions"], c.instructions);
        // Names are gathered in reply order, so the comparison catches a missing, extra, repeated
        // or moved tool.
        std::vector<std::string> names;
        for (const auto& tool : out["steps"][0]["tools"]) {
            names.push_back(tool["name"]);
            // The count keeps out further members: an output schema or annotations would make it
            // four.
            EXPECT_EQ(tool.size(), 3u) << "only name, description and input schema: " << tool.dump();
        }
        EXPECT_EQ(names, c.tools);
        EXPECT_EQ(out["exit"]["code"], 0);
    }
}

// Compares the schemas as JSON values, so the order of object keys is free, while descriptions,
// defaults and the order inside arrays are not.
TEST_F(McpCommand, InputSchemasAreExact)
{
    // Write access is needed here, because without it the authoring tools are not listed and have
    // no schema to compare.
    json out = host(workspace_args(true), json::array({ { { "list", true } } }));
    std::map<std::string, json> schemas;
    // Keyed by name, so the checks don't depend on list order. A tool that is absent yields a null
    // value from the map and fails its comparison instead of throwing.
    for (const auto& tool : out["steps"][0]["tools"])
        schemas[tool["name"]] = tool["inputSchema"];
    const std::string path_description = "Workspace-relative path to the request file, e.g. `Auth/login.request.yaml`.";
    EXPECT_EQ(schemas["list_workspace"], json::parse(R"J({"type":"object","properties":{}})J"));
    EXPECT_EQ(schemas["get_request"], json({ { "type", "object" }, { "required", { "path" } },
                                          { "properties", { { "path", { { "type", "string" }, { "description", path_description } } } } } }));
    // The raw string is closed to splice in path_description and opened again. That works without
    // escaping only while the description has no double quotes or backslashes. Optional arguments
    // here list "null" among their types and default to null, so an agent may send null or leave
    // them out.
    EXPECT_EQ(schemas["run_request"], json::parse(R"J({"type":"object","required":["path"],"properties":{
        "path":{"type":"string","description":")J" + path_description + R"J("},
        "environment":{"type":["string","null"],"default":null,"description":"Environment to resolve variables against. Defaults to the active environment."},
        "variables":{"type":["object","null"],"additionalProperties":{"type":"string"},"default":null,"description":"Ephemeral variable overrides for this run only (not persisted); highest precedence."},
        "max_body_bytes":{"type":["integer","null"],"minimum":0,"default":null,"description":"Maximum response-body bytes to return (default 65536, hard ceiling 1 MiB)."}}})J"));
    EXPECT_EQ(schemas["get_history"], json::parse(R"J({"type":"object","properties":{
        "path":{"type":["string","null"],"default":null,"description":"Optional workspace-relative request path — filters history to that request's runs."},
        "limit":{"type":["integer","null"],"minimum":0,"default":null,"description":"Maximum number of entries to return (default 20)."}}})J"));
    // `folder` is a plain string with an empty default, so unlike `method` and `url` it doesn't
    // admit null. The backslashes in its description reach the JSON parser unchanged, because this
    // is a raw string.
    EXPECT_EQ(schemas["create_request"], json::parse(R"J({"type":"object","required":["name"],"properties":{
        "folder":{"type":"string","default":"","description":"Workspace-relative folder to create the request in (`\"\"` for the workspace root)."},
        "name":{"type":"string","description":"Display name for the request (the file is named from its slug)."},
        "method":{"type":["string","null"],"default":null,"description":"HTTP method (default `GET`)."},
        "url":{"type":["string","null"],"default":null,"description":"Request URL (may contain `{{variables}}`)."}}})J"));
    // Only the required names are compared for these two tools, plus one description. Arrays
    // compare by position, so environment, key and value must come in this order.
    EXPECT_EQ(schemas["create_folder"]["required"], json({ "name" }));
    EXPECT_EQ(schemas["set_environment_value"]["required"], json({ "environment", "key", "value" }));
    EXPECT_EQ(schemas["set_environment_value"]["properties"]["value"]["description"],
        "Plain value to set (secret variables can't be set over MCP).");
}

// Some results are compared as text, which also fixes indentation and key order; others are parsed
// first, so that only their content counts.
TEST_F(McpCommand, ReadToolsGiveTheirGoldenResults)
{
    // Two runs, the older first, as lines of JSON. Only the first has a sourcePath, an absolute
    // one, so it alone can match a filter by path. The differing ts, status and timing tell the
    // entries apart below.
    write(".quoll/history.jsonl",
        "{\"ts\":1,\"name\":\"Login\",\"method\":\"POST\",\"url\":\"http://a/1\",\"status\":200,\"timingMs\":5,\"spec\":{\"method\":\"POST\",\"url\":\"http://a/1\"},\"sourcePath\":\""
            + (m_workspace / "Auth/login.request.yaml").string() + "\"}\n"
            + "{\"ts\":2,\"name\":\"Other\",\"method\":\"GET\",\"url\":\"http://a/2\",\"status\":404,\"timingMs\":7,\"spec\":{\"method\":\"GET\",\"url\":\"http://a/2\"}}\n");
    // Steps 3 to 6 are four history queries: no filter, a path with a null limit, a limit of zero,
    // and the same path spelled with a leading `./`.
    json out = host(workspace_args(),
        json::array({ call("list_workspace"), call("list_environments"), call("get_request", { { "path", "Auth/login.request.yaml" } }),
            call("get_history"), call("get_history", { { "path", "Auth/login.request.yaml" }, { "limit", nullptr } }),
            call("get_history", { { "limit", 0 } }), call("get_history", { { "path", "./Auth/login.request.yaml" } }) }));
    const auto& steps = out["steps"];
    // Two-space indentation and alphabetical keys are part of the expected text. The active
    // environment appears as null when there is none, rather than being left out.
    EXPECT_EQ(text_of(steps[0]),
        R"J({
  "activeEnvironment": null,
  "environments": [
    "Staging"
  ],
  "name": "Demo",
  "tree": [
    {
      "children": [
        {
          "method": "POST",
          "name": "Login",
          "path": "Auth/login.request.yaml",
          "protocol": "http",
          "type": "request"
        }
      ],
      "name": "Auth",
      "path": "Auth",
      "type": "folder"
    }
  ]
})J");
    // `password` is reported with its key and the secret flag but no value member, and an added
    // value would break the equality. `stamp` shows the text of its script, Date.now(), not a
    // computed time.
    EXPECT_EQ(json::parse(text_of(steps[1])), json::parse(R"J({"active":null,"environments":[{"name":"Staging","variables":[
        {"key":"host","secret":false,"value":"old"},{"key":"password","secret":true},{"key":"stamp","secret":false,"value":"Date.now()"}]}],
        "globals":[{"key":"base","secret":false,"value":"http://127.0.0.1:1"}]})J"));
    // The bearer token and the Authorization header come back as `***`, while X-Trace and the
    // query parameter keep their text. `{{base}}` and `{{user}}` stay unresolved, since the
    // request is shown as stored. The post script is reported as present, with scriptsWillRun
    // false beside it.
    EXPECT_EQ(text_of(steps[2]),
        R"J({
  "auth": {
    "token": "***",
    "type": "bearer"
  },
  "body": {
    "contentType": "application/json",
    "text": "{\"user\":\"{{user}}\"}",
    "type": "raw"
  },
  "hasPostScript": true,
  "hasPreScript": false,
  "headers": [
    {
      "enabled": true,
      "key": "Authorization",
      "value": "***"
    },
    {
      "enabled": true,
      "key": "X-Trace",
      "value": "abc"
    },
    {
      "enabled": true,
      "key": "Cookie",
      "value": ""
    }
  ],
  "method": "POST",
  "name": "Login",
  "path": "Auth/login.request.yaml",
  "protocol": "http",
  "query": [
    {
      "enabled": true,
      "key": "token",
      "value": "q1"
    }
  ],
  "scriptsWillRun": false,
  "url": "{{base}}/login",
  "variables": [
    {
      "key": "user",
      "secret": false,
      "value": "ann"
    }
  ]
})J");
    EXPECT_EQ(json::parse(text_of(steps[3]))["entries"].size(), 2u);
    EXPECT_EQ(json::parse(text_of(steps[3]))["entries"][0]["ts"], 2) << "newest first";
    // A null limit is taken like an absent one. The stored line also has spec and sourcePath, and
    // the exact comparison proves that neither is passed on.
    EXPECT_EQ(json::parse(text_of(steps[4])), json::parse(R"J({"entries":[{"method":"POST","name":"Login","status":200,"timingMs":5,"ts":1,"url":"http://a/1"}]})J"));
    // Zero is a real limit that gives an empty list; it doesn't fall back to the default of 20.
    EXPECT_EQ(text_of(steps[5]), "{\n  \"entries\": []\n}");
    // Joined to the workspace, this path keeps its `./`, so it differs from the stored sourcePath
    // although both name the same file.
    EXPECT_EQ(text_of(steps[6]), "{\n  \"entries\": []\n}") << "the filter compares the joined text exactly";
}

// Sends eleven calls in one read-only session. The steps, the expected table and the log entries
// run in parallel, so a call added to one needs its row in the table at the same place.
TEST_F(McpCommand, ErrorsCarryTheirCodesAndTexts)
{
    write("notes.txt", "x");
    // The third call enters Auth and then climbs two levels, ending beside the workspace; looking
    // only for a leading `..` would let it through. The fourth is absolute but lies inside, so it
    // has to succeed.
    json out = host(workspace_args(),
        json::array({ call("get_request"), call("get_request", { { "path", "../outside.request.yaml" } }),
            call("get_request", { { "path", "Auth/../../ws2/x.request.yaml" } }),
            call("get_request", { { "path", (m_workspace / "Auth/login.request.yaml").string() } }),
            call("get_request", { { "path", "missing.request.yaml" } }),
            call("get_history", { { "limit", -1 } }), call("get_history", { { "limit", "5" } }),
            call("get_history", { { "path", "/etc/passwd" } }),
            call("create_folder", { { "name", "x" } }), call("no_such_tool"),
            call("run_request", { { "path", "../../etc/passwd" } }) }));
    const auto& steps = out["steps"];
    struct Expected {
        int code;
        std::string message; // a prefix when it ends with "…"
    };
    // The failures share one code, so the message is what tells them apart. create_folder gets the
    // same answer as a tool that doesn't exist, because this session has no write access.
    const Expected expected[] = {
        { -32602, "failed to deserialize parameters: missing field `path`" },
        { -32602, "path escapes the workspace: ../outside.request.yaml" },
        { -32602, "path escapes the workspace: Auth/../../ws2/x.request.yaml" },
        { 0, "" }, // an absolute path inside the workspace is accepted
        { -32602, "io error at '…" },
        { -32602, "failed to deserialize parameters: …" },
        { -32602, "failed to deserialize parameters: …" },
        { -32602, "path escapes the workspace: /etc/passwd" },
        { -32602, "tool not found" },
        { -32602, "tool not found" },
        { -32602, "path escapes the workspace: ../../etc/passwd" },
    };
    // This has to stop the test on a mismatch, as the loop below indexes steps by the table's
    // length.
    ASSERT_EQ(steps.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(steps[i].dump());
        // Code 0 marks a call that succeeds. Only the presence of a result is checked, not its
        // content.
        if (expected[i].code == 0) {
            EXPECT_TRUE(steps[i].contains("result"));
            continue;
        }
        EXPECT_EQ(steps[i]["error"]["code"], expected[i].code);
        std::string message = error_message(steps[i]);
        const std::string& want = expected[i].message;
        // The ellipsis takes several bytes in UTF-8, so its string length is cut off rather than
        // one character. `io error at '…` thus becomes the prefix `io error at '`, and the rest of
        // the message is free.
        if (want.ends_with("…"))
            EXPECT_TRUE(message.starts_with(want.substr(0, want.size() - std::string("…").size()))) << message;
        else
            EXPECT_EQ(message, want);
    }
    // One log entry a call, each naming the tool and the agent, errors with their message.
    auto entries = log_entries();
    // Entry i belongs to call i, so the fixed indices below are valid only once the count is
    // right.
    ASSERT_EQ(entries.size(), std::size(expected));
    EXPECT_EQ(entries[0]["tool"], "get_request");
    EXPECT_EQ(entries[0]["client"], "quoll-test-host");
    EXPECT_EQ(entries[0]["transport"], "headless");
    EXPECT_EQ(entries[0]["outcome"], "error");
    EXPECT_EQ(entries[0]["error"], "failed to deserialize parameters: missing field `path`");
    // A refused path is logged as the agent sent it.
    EXPECT_EQ(entries[1]["path"], "../outside.request.yaml");
    EXPECT_EQ(entries[3]["outcome"], "ok");
    // A call to an unknown tool is logged as well, under the name that was asked for.
    EXPECT_EQ(entries[9]["tool"], "no_such_tool");
    // The call named no environment, so the entry has no such member at all, not even a null.
    EXPECT_FALSE(entries[3].contains("environment"));
}

// The steps run in order within one session and build on each other: the Users folder made by step
// 0 is asked for again in step 2 and receives a request in step 6.
TEST_F(McpCommand, AuthoringToolsWriteThroughTheStoreAndNeverEchoValues)
{
    // This file already occupies the slug of `Get User`, so step 5 has to find another name. The
    // URL is the mark that shows whether the file was overwritten.
    write("get-user.request.yaml", "id: 55555555-5555-4555-8555-555555555555\nname: Get User\nmethod: GET\nurl: http://keep\n");
    json out = host(workspace_args(true),
        json::array({
            call("create_folder", { { "name", "Users" } }),
            call("create_folder", { { "parent", "Auth" }, { "name", "a/b: c" } }),
            call("create_folder", { { "name", "Users" } }),
            call("create_folder", { { "parent", "get-user.request.yaml" }, { "name", "x" } }),
            call("create_folder", { { "parent", nullptr }, { "name", "x" } }),
            call("create_request", { { "name", "Get User" } }),
            call("create_request", { { "name", "Post It" }, { "folder", "Users" }, { "method", "post" }, { "url", "{{base}}/p" } }),
            call("create_request", { { "name", "x" }, { "folder", "Missing" } }),
            call("set_environment_value", { { "environment", "Staging" }, { "key", "host" }, { "value", "new-host-value" } }),
            call("set_environment_value", { { "environment", "Staging" }, { "key", "added" }, { "value", "added-value" } }),
            call("set_environment_value", { { "environment", "Staging" }, { "key", "password" }, { "value", "leak" } }),
            call("set_environment_value", { { "environment", "Staging" }, { "key", "stamp" }, { "value", "evil()" } }),
            call("set_environment_value", { { "environment", "staging" }, { "key", "k" }, { "value", "v" } }),
            call("create_environment", { { "name", "Staging" } }),
        }));
    const auto& steps = out["steps"];
    EXPECT_EQ(json::parse(text_of(steps[0])), json({ { "name", "Users" }, { "path", "Users" } }));
    // The slash and the colon each become an underscore and the space stays, so `a/b: c` is one
    // folder `a_b_ c` and not a nested path. The reply keeps the display name as given.
    EXPECT_EQ(json::parse(text_of(steps[1])), json({ { "name", "a/b: c" }, { "path", "Auth/a_b_ c" } }));
    EXPECT_TRUE(fs::is_directory(m_workspace / "Auth/a_b_ c"));
    // Creating a folder that exists succeeds with the same path, whereas a request or an
    // environment with a taken name gets a numbered file.
    EXPECT_EQ(json::parse(text_of(steps[2])), json({ { "name", "Users" }, { "path", "Users" } }));
    EXPECT_EQ(error_message(steps[3]), "not a folder: get-user.request.yaml");
    // An explicit null parent is rejected while the arguments are read, unlike a parent that is
    // left out, as in step 0.
    EXPECT_TRUE(error_message(steps[4]).starts_with("failed to deserialize parameters: ")) << steps[4].dump();
    // Only the file name gets the number; the display name stays `Get User`.
    EXPECT_EQ(json::parse(text_of(steps[5])), json({ { "name", "Get User" }, { "path", "get-user-2.request.yaml" } }));
    EXPECT_NE(read(m_workspace / "get-user.request.yaml").find("http://keep"), std::string::npos) << "never replaced";
    EXPECT_EQ(json::parse(text_of(steps[6])), json({ { "name", "Post It" }, { "path", "Users/post-it.request.yaml" } }));
    std::string created = read(m_workspace / "Users/post-it.request.yaml");
    // The method is stored in the case the agent used, not turned into capitals.
    EXPECT_NE(created.find("method: post"), std::string::npos) << created;
    EXPECT_NE(created.find("{{base}}/p"), std::string::npos) << created;
    EXPECT_EQ(error_message(steps[7]), "not a folder: Missing");
    EXPECT_EQ(json::parse(text_of(steps[8])), json({ { "environment", "Staging" }, { "key", "host" } }));
    // The message names the variable but not the value that was sent.
    EXPECT_EQ(error_message(steps[10]), "`password` is a secret variable \u2014 cannot set it over MCP");
    EXPECT_EQ(steps[10]["error"]["code"], -32602);
    EXPECT_EQ(error_message(steps[11]), "`stamp` is a script variable \u2014 cannot set it over MCP");
    EXPECT_EQ(steps[11]["error"]["code"], -32602);
    // Environment names are matched with case, so `staging` doesn't find `Staging`.
    EXPECT_EQ(error_message(steps[12]), "environment not found: staging");
    // A second environment of the same name is allowed: its file becomes `Staging (2).env.yaml`,
    // while the name inside stays `Staging`.
    EXPECT_EQ(json::parse(text_of(steps[13])), json({ { "name", "Staging" } }));
    EXPECT_NE(read(m_workspace / ".env/Staging (2).env.yaml").find("name: Staging"), std::string::npos);

    // Read after the session has ended. Both accepted values must be in the file, both refused
    // ones absent, and the script of `stamp` still there.
    std::string environment = read(m_workspace / ".env/Staging.env.yaml");
    EXPECT_NE(environment.find("new-host-value"), std::string::npos);
    EXPECT_NE(environment.find("added-value"), std::string::npos);
    EXPECT_EQ(environment.find("leak"), std::string::npos);
    EXPECT_EQ(environment.find("evil()"), std::string::npos);
    EXPECT_NE(environment.find("Date.now()"), std::string::npos);
    // Both accepted values contain `-value`, so one search covers them in results and errors
    // alike. The tool name set_environment_value has an underscore there and doesn't match.
    for (const auto& step : steps)
        EXPECT_EQ(step.dump().find("-value"), std::string::npos) << "a value set is never echoed: " << step.dump();
}

TEST_F(McpCommand, AccessOffAtStartRefusesWithoutServing)
{
    // Has to come before the process starts, since this test is about the refusal at start.
    set_access(false);
    auto result = quoll::test::run_quoll(workspace_args(), m_data);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("error: ") + ACCESS_OFF + "\n");
    auto entries = log_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["tool"], "connect");
    EXPECT_EQ(entries[0]["outcome"], "denied");
    // The refusal comes before any handshake, so no agent has given its name yet.
    EXPECT_EQ(entries[0]["client"], "unknown");
    EXPECT_EQ(entries[0]["transport"], "headless");
}

TEST_F(McpCommand, WithoutAWorkspaceItFailsAndStandardOutputStaysEmpty)
{
    // No --workspace is passed and the private data folder names none, so there is nothing to
    // open.
    auto result = quoll::test::run_quoll({ "mcp" }, m_data);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: no workspace \u2014 open one in Quoll, or pass --workspace <dir>\n");
}

TEST_F(McpCommand, AnAgentLeavingBeforeInitializeFailsTheStart)
{
    // run_quoll() connects standard input to /dev/null, so the server meets the end of input where
    // it expects `initialize`. Access isn't switched off here, so the start gets past that check.
    auto result = quoll::test::run_quoll(workspace_args(), m_data);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("error: failed to start MCP server: ")) << result.err;
}

TEST_F(McpCommand, SwitchingAccessOffMidSessionDisconnectsAndLogsIt)
{
    set_access(true);
    // Step 1 writes `false` to the access file while the session is open, and step 2 waits for the
    // process to end by itself. The wait of 5000 is twice the limit of 2500 checked below, so a
    // somewhat slow exit shows up as a failed time rather than as no exit.
    json out = host(workspace_args(), json::array({ call("list_workspace"),
                                          { { "write", app_file("agent-access.json").string() }, { "text", "false" } },
                                          { { "waitExit", 5000 } } }));
    const auto& steps = out["steps"];
    EXPECT_TRUE(steps[0].contains("result"));
    EXPECT_EQ(steps[2]["exited"], true);
    EXPECT_EQ(out["exit"]["code"], 2);
    // About one watch period, with room for a loaded machine.
    EXPECT_LT(out["exit"]["at"].get<int64_t>() - steps[1]["wroteAt"].get<int64_t>(), 2500);
    EXPECT_EQ(out["stderr"], std::string("error: ") + ACCESS_OFF + "\n");
    auto entries = log_entries();
    // One entry for list_workspace and one for the disconnection. The handshake has taken place
    // here, so the second carries the agent's name, not `unknown`.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["tool"], "disconnect");
    EXPECT_EQ(entries[1]["outcome"], "denied");
    EXPECT_EQ(entries[1]["client"], "quoll-test-host");
}
