// `run_request` through `quoll mcp`, served headless, against httpbin on
// 127.0.0.1, which echoes what it receives: whatever the request carried in
// clear comes back and must reach the agent only as "***".

#include "../engine/peer.h"
#include "mcp_host.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A credential that every encoding changes: "/", a double quote and "+".
constexpr const char* TOKEN = "tok/en\"s3cr3t+value";

// Every test writes its requests into the workspace, runs them through a headless `quoll mcp` and
// compares three things: the result the agent gets, what httpbin echoed inside it, and the entries
// in the agent log. `base` is a workspace global, so requests reach httpbin on whatever port it
// was given.
class McpRun : public quoll::test::McpHost {
protected:
    void SetUp() override
    {
        McpHost::SetUp();
        write("quoll.workspace.yaml", "name: Runs\nglobals:\n  - key: base\n    value: " + base + "\n");
        // `vaulted` has only a reference and no value in the file, so a request using it needs a
        // secret that headless serving can't supply.
        write(".env/Dev.env.yaml",
            "id: 33333333-3333-4333-8333-333333333333\nname: Dev\nvariables:\n"
            "  - key: vaulted\n    secret: true\n    reference: 44444444-4444-4444-8444-444444444444\n");
    }
    void write_request(const std::string& file, const std::string& method, const std::string& url, const std::string& rest = "")
    {
        write(file, "id: " + file + "\nname: " + file + "\nmethod: " + method + "\nurl: '" + url + "'\n" + rest);
    }
    // The folder may not exist yet when no call has been made, so it is created first. The stream
    // is a temporary that closes at the end of its statement, so the text is on disk before the
    // command starts.
    void set_policy(const std::string& text)
    {
        fs::create_directories(app_file("").parent_path());
        std::ofstream(app_file("agent-policy.json")) << text;
    }
    // Starts a new session for each call, so nothing held in a session's memory carries over
    // between two runs. Tests that need several calls in one session use host() directly.
    json run(const json& arguments)
    {
        json out = host(workspace_args(), json::array({ call("run_request", arguments) }));
        return out["steps"][0];
    }

    // Must be declared before `base`, which is built from its port.
    quoll::test::Peer httpbin = quoll::test::start_httpbin();
    std::string base = "http://127.0.0.1:" + std::to_string(httpbin.port());
};

}

TEST_F(McpRun, EveryFormOfACredentialComesBackMasked)
{
    // The token goes out in clear (typed by hand), as a bearer header and as
    // a query value; the basic credentials go out base64-encoded.
    write_request("echo.request.yaml", "GET", "{{base}}/anything?copy={{copy}}",
        "variables:\n  - key: copy\n    value: '" + std::string(TOKEN) + "'\nauth:\n  type: bearer\n  token: '"
            + std::string(TOKEN) + "'\n");
    write_request("basic.request.yaml", "GET", "{{base}}/anything", "auth:\n  type: basic\n  username: ann\n  password: pa55word-long\n");
    json out = host(workspace_args(), json::array({ call("run_request", { { "path", "echo.request.yaml" } }),
                                          call("run_request", { { "path", "basic.request.yaml" } }) }));
    std::string echoed = text_of(out["steps"][0]);
    json result = json::parse(echoed);
    EXPECT_EQ(result["status"], 200);
    EXPECT_EQ(result["statusText"], "OK");
    EXPECT_EQ(result["method"], "GET");
    // A GET is no write, so no decision was taken and the member is null instead of absent.
    EXPECT_EQ(result["writeDecision"], nullptr);
    // Raw, JSON-escaped, percent-encoded (either case) and form-encoded forms.
    for (const char* form : { "s3cr3t", "tok/en", "tok\\/en", "tok%2Fen", "tok%2fen", "en%22s3" })
        EXPECT_EQ(echoed.find(form), std::string::npos) << form << " in " << echoed;
    // The token was echoed in the body and stands in the query of the final URL. Finding "***" in
    // both shows that the values were there and were replaced.
    EXPECT_NE(result["body"].get<std::string>().find("***"), std::string::npos) << echoed;
    EXPECT_NE(result["finalUrl"].get<std::string>().find("***"), std::string::npos) << echoed;

    std::string basic = text_of(out["steps"][1]);
    EXPECT_EQ(basic.find("pa55word-long"), std::string::npos) << basic;
    // "ann:pa55word-long" is 17 bytes, which gives 24 base64 characters with one "=" at the end.
    // The search leaves out the "=", so it also finds an unpadded form.
    EXPECT_EQ(basic.find("YW9nWlLrTPD1h6YwMYqgxin"), std::string::npos) << "base64 of the credentials: " << basic;

    // The result keys, all present, in byte order.
    std::vector<std::string> keys;
    // A json object iterates sorted by key, whatever order the text had, so this compares the set
    // of members. One added or missing makes the lists differ.
    for (auto it = result.begin(); it != result.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "body", "bodyBase64", "bodyTruncated", "captured", "contentType",
                        "finalUrl", "headers", "httpVersion", "method", "needsApproval", "notes", "outputHidden",
                        "redactedAuth", "redactedTls", "redactedVars", "secretsSent", "secretsWithheld", "sizeBytes",
                        "status", "statusText", "timingMs", "writeDecision" }));
    // The log holds the run's details, with the environment it ran under.
    auto entries = log_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["tool"], "run_request");
    EXPECT_EQ(entries[0]["method"], "GET");
    EXPECT_EQ(entries[0]["status"], 200);
    // The log is a second place the token could end up in, since the URL carries it as a query
    // value.
    EXPECT_EQ(entries[0]["url"].get<std::string>().find("s3cr3t"), std::string::npos);
}

// The request is still sent, without the secret, and the result says why. `needsApproval` stays
// false because nobody is there to approve it later.
TEST_F(McpRun, HeadlessNeverSendsAVaultSecret)
{
    // The script is there for the second note: scripts are skipped over MCP, and the agent is told
    // so.
    write_request("vault.request.yaml", "GET", "{{base}}/anything",
        "headers:\n  - key: X-Key\n    value: '{{vaulted}}'\npreScript: 'console.log(1)'\n");
    json step = run({ { "path", "vault.request.yaml" }, { "environment", "Dev" } });
    json result = json::parse(text_of(step));
    EXPECT_EQ(result["secretsWithheld"], json({ "secrets are only sent while the Quoll app is open" }));
    EXPECT_EQ(result["secretsSent"], json::array());
    EXPECT_EQ(result["needsApproval"], false);
    EXPECT_EQ(result["redactedVars"], json({ "vaulted" }));
    // The whole array is compared, so the order counts: the withheld secrets first, then the
    // script.
    EXPECT_EQ(result["notes"], json({ "Sent without its secrets: secrets are only sent while the Quoll app is open",
                                   "Pre-request script was not run (scripts are disabled over MCP)." }));
    auto entries = log_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["environment"], "Dev");
    // The log keeps how many variables were hidden, where the result lists their names.
    EXPECT_EQ(entries[0]["redactedVars"], 1);
}

// A POST is a write and passes a gate first. Headless there is nobody to ask, so `whenNoPrompt`
// decides and `whenOpen`, which is "ask" in both policies, has no effect.
TEST_F(McpRun, WritesPassTheGateByTheSettingsNobodyCanBeAsked)
{
    // The method is in lower case on purpose: it must still be treated as a write, and the result
    // reports it as "POST".
    write_request("post.request.yaml", "post", "{{base}}/anything");
    struct Case {
        const char* name;
        const char* policy; // empty: no policy file
        json decision;
        bool refused;
    };
    // The last case has empty `bindings`, so no rule can match and "allowListed" comes out as a
    // refusal.
    const Case cases[] = {
        { "default settings allow", "", "allowed by setting", false },
        { "deny", R"J({"bindings":{},"writes":{"whenOpen":"ask","whenNoPrompt":"deny"}})J", "refused", true },
        { "allow-listed without a rule", R"J({"bindings":{},"writes":{"whenOpen":"ask","whenNoPrompt":"allowListed"}})J", "refused", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly one log entry and its own policy, so what the previous case
        // left behind has to be removed. With no policy file the defaults apply.
        fs::remove(app_file("agent-log.jsonl"));
        fs::remove(app_file("agent-policy.json"));
        if (*c.policy)
            set_policy(c.policy);
        json step = run({ { "path", "post.request.yaml" } });
        auto entries = log_entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]["writeDecision"], c.decision);
        if (!c.refused) {
            json result = json::parse(text_of(step));
            EXPECT_EQ(result["writeDecision"], c.decision);
            EXPECT_EQ(result["method"], "POST");
            EXPECT_EQ(entries[0]["outcome"], "ok");
            continue;
        }
        ASSERT_TRUE(step.contains("error")) << step.dump();
        // -32600 is JSON-RPC's "Invalid Request". The decision is repeated in `data`, so an agent
        // can recognise a refused write without reading the message text.
        EXPECT_EQ(step["error"]["code"], -32600);
        EXPECT_EQ(step["error"]["data"], json({ { "writeDecision", "refused" }, { "writeRefused", true } }));
        EXPECT_EQ(entries[0]["outcome"], "denied");
    }
}

TEST_F(McpRun, BodiesAreLimitedAndBinaryOnesLeftOut)
{
    // httpbin answers this with exactly 100000 bytes, more than the default limit and less than
    // the largest one asked for below.
    write_request("big.request.yaml", "GET", "{{base}}/range/100000");
    write_request("png.request.yaml", "GET", "{{base}}/image/png");
    json out = host(workspace_args(),
        json::array({ call("run_request", { { "path", "big.request.yaml" } }),
            call("run_request", { { "path", "big.request.yaml" }, { "max_body_bytes", 0 } }),
            call("run_request", { { "path", "big.request.yaml" }, { "max_body_bytes", 5'000'000 } }),
            call("run_request", { { "path", "png.request.yaml" } }) }));
    const auto& steps = out["steps"];
    json whole_default = json::parse(text_of(steps[0]));
    // Without `max_body_bytes` the body is cut at 65536 bytes, so 34464 of the 100000 are left out
    // and `bodyTruncated` is true.
    EXPECT_EQ(whole_default["body"].get<std::string>().size(), 65'536u);
    EXPECT_EQ(whole_default["bodyTruncated"], true);
    json nothing = json::parse(text_of(steps[1]));
    // Zero is a limit like any other and gives an empty body marked as truncated; it doesn't mean
    // unlimited.
    EXPECT_EQ(nothing["body"], "");
    EXPECT_EQ(nothing["bodyTruncated"], true);
    json all = json::parse(text_of(steps[2]));
    EXPECT_EQ(all["body"].get<std::string>().size(), 100'000u);
    EXPECT_EQ(all["bodyTruncated"], false);
    json png = json::parse(text_of(steps[3]));
    // A binary body is left out and not converted: `body` is an empty string, `bodyBase64` is
    // null, and a note gives the size and type.
    EXPECT_EQ(png["body"], "");
    EXPECT_EQ(png["bodyBase64"], nullptr);
    EXPECT_EQ(png["notes"], json({ "Binary body omitted (" + std::to_string(png["sizeBytes"].get<uint64_t>()) + " bytes, image/png)." }));
}

TEST_F(McpRun, RefusalsBeforeAnythingIsSent)
{
    // The host comes from a variable, so a call that sets `host` could choose where the request
    // goes. Step 0 tries this and must fail as invalid parameters.
    write_request("host.request.yaml", "GET", "http://{{host}}/anything", "variables:\n  - key: host\n    value: 127.0.0.1:" + std::to_string(httpbin.port()) + "\n");
    write_request("file.request.yaml", "POST", "{{base}}/anything", "body:\n  kind: file\n  path: /etc/hostname\n");
    // Nothing normally listens on port 1, so the connection fails. The token stands in both the
    // URL and the auth section, so an error quoting the URL would show it.
    write_request("down.request.yaml", "GET", "http://127.0.0.1:1/?t={{t}}", "variables:\n  - key: t\n    value: hidden-in-the-url-9\nauth:\n  type: bearer\n  token: hidden-in-the-url-9\n");
    json out = host(workspace_args(),
        json::array({ call("run_request", { { "path", "host.request.yaml" }, { "variables", { { "host", "example.com" } } } }),
            call("run_request", { { "path", "file.request.yaml" } }),
            call("run_request", { { "path", "missing.request.yaml" } }),
            call("run_request", { { "path", "host.request.yaml" }, { "variables", { { "a", 1 } } } }),
            call("run_request", { { "path", "down.request.yaml" } }) }));
    const auto& steps = out["steps"];
    EXPECT_EQ(steps[0]["error"]["code"], -32602) << steps[0].dump();
    EXPECT_EQ(steps[1]["error"]["code"], -32602);
    EXPECT_EQ(error_message(steps[1]),
        "the request's body file `/etc/hostname` is outside the workspace; agents can only send files from inside it");
    EXPECT_EQ(steps[2]["error"]["code"], -32602);
    // The value is the number 1 where a string is expected, so the call fails while its parameters
    // are read, before the request file matters.
    EXPECT_TRUE(error_message(steps[3]).starts_with("failed to deserialize parameters: ")) << steps[3].dump();
    // -32603 is JSON-RPC's "Internal error": unlike the others, this call was valid and failed
    // only on sending.
    EXPECT_EQ(steps[4]["error"]["code"], -32603);
    // The whole step is searched, not just the message, so `data` and other members are covered as
    // well.
    EXPECT_EQ(steps[4].dump().find("hidden-in-the-url-9"), std::string::npos) << steps[4].dump();
    // Nothing went out: httpbin never saw the moved request.
}

TEST_F(McpRun, HiddenResponsesShowNoValue)
{
    // httpbin returns the query value both as a response header and in its JSON body, so it has to
    // be hidden in two places.
    write_request("hidden.request.yaml", "GET", "{{base}}/response-headers?X-Echo=visible-value",
        "agentOutput:\n  secret: true\n");
    json result = json::parse(text_of(run({ { "path", "hidden.request.yaml" } })));
    EXPECT_EQ(result["outputHidden"], true);
    // Only the last note is compared, so other notes may come before it.
    EXPECT_EQ(result["notes"].back(),
        "This request's response values are hidden from agents: you get its status and shape (JSON keys and value "
        "types, header names) only.");
    std::string shown = result["body"].get<std::string>() + result["headers"].dump();
    EXPECT_EQ(shown.find("visible-value"), std::string::npos) << shown;
}
