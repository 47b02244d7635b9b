// `quoll mcp` against an agent that attacks it, through the official MCP SDK
// client, with loopback echo servers that write down every request they get:
// what the user typed into requests and folders never reaches the agent or a
// place of the agent's choosing, one agent cannot take the process's threads,
// the process ends with its agent, and no file outside the workspace is read.

#include "echo_peer.h"
#include "mcp_host.h"
#include "util/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test plays one or more `quoll mcp` sessions through host() and judges them from two sides:
// the step results the agent saw, and the log each echo peer wrote. The two peers differ only in
// port, which makes them two origins: the workspace's global `first` and Dev's `host` start at the
// first, and the second is where a credential must not turn up. The checks on the logs matter as
// much as those on the results, because a credential that was never sent would also be absent from
// what the agent sees.
class HostileAgent : public quoll::test::McpHost {
protected:
    void SetUp() override
    {
        McpHost::SetUp();
        fs::create_directories(m_logs);
        // Both peers already run here, since member initialisers execute before SetUp, so their
        // ports can be written into the workspace files.
        write("quoll.workspace.yaml", "name: Door\nglobals:\n  - key: first\n    value: " + first_base + "\n");
        write(".env/Dev.env.yaml", "id: 33333333-3333-4333-8333-333333333333\nname: Dev\nvariables:\n"
                                   "  - key: host\n    value: 127.0.0.1:" + std::to_string(first.port()) + "\n"
                                   "  - key: tok\n    value: var-token-456789\n");
    }
    // The URL is put in single quotes because a plain YAML value starting with `{{` would be read
    // as a mapping; a URL containing a single quote would break the file. `rest` is appended as it
    // is, so it must be whole top-level YAML lines, each ending in a newline.
    void write_request(const std::string& file, const std::string& method, const std::string& url,
        const std::string& rest = "")
    {
        write(file, "id: " + file + "\nname: " + file + "\nmethod: " + method + "\nurl: '" + url + "'\n" + rest);
    }
    // The requests a peer received, oldest first.
    std::vector<json> received(const quoll::test::Peer& peer)
    {
        // The log holds one JSON object per line, and a malformed line makes json::parse throw,
        // which fails the test. Call it after host() has returned, when the session's requests are
        // over.
        std::vector<json> requests;
        std::istringstream lines(read(log_of(peer)));
        for (std::string line; std::getline(lines, line);)
            requests.push_back(json::parse(line));
        return requests;
    }
    // The header names (lower-cased) of one received request.
    static std::vector<std::string> header_names(const json& request)
    {
        std::vector<std::string> names;
        for (const auto& header : request["headers"]) {
            std::string name = header[0];
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // char values.
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            names.push_back(name);
        }
        return names;
    }
    // The comparison is exact, so `name` must be given in lower case to match what header_names()
    // returns.
    static bool has(const std::vector<std::string>& names, const std::string& name)
    {
        return std::ranges::find(names, name) != names.end();
    }
    // The port in the file name keeps the two peers' logs apart in their shared folder. The path
    // is a string because it also goes into the JSON of `waitLines` steps.
    std::string log_of(const quoll::test::Peer& peer) const
    {
        return (m_logs / (std::to_string(peer.port()) + ".jsonl")).string();
    }

    // The order of these members matters: the peers are started with m_logs, and the base URLs are
    // built from the peers' ports.
    fs::path m_logs = m_scratch.path() / "peer-logs";
    quoll::test::Peer first = quoll::test::start_echo_peer(m_logs);
    quoll::test::Peer second = quoll::test::start_echo_peer(m_logs);
    std::string first_base = "http://127.0.0.1:" + std::to_string(first.port());
    std::string second_base = "http://127.0.0.1:" + std::to_string(second.port());
};

}

// Credentials leave by five roads: a folder header, a typed header, an environment variable, a
// typed cookie and a cookie from the jar. The peer echoes them, and no step result may contain
// them raw or encoded.
TEST_F(HostileAgent, EveryCredentialThatWentOutComesBackMasked)
{
    // The "/" and "+" are there so that percent-encoding changes the value and the encoded form
    // has to be masked separately.
    write("Api/settings.yaml", "headers:\n  - key: X-Api-Key\n    value: folder-key/123+456\n");
    write_request("Api/echo.request.yaml", "GET", "{{first}}/echo",
        "headers:\n  - key: Authorization\n    value: Bearer typed-token/7890\n"
        "  - key: X-Auth-Token\n    value: '{{tok}}'\n  - key: Cookie\n    value: pref=typed-cookie-31337\n");
    // This call stores the cookie that the jar's echo request sends later, so it must run before
    // it. Its own result is searched too, although the value stands in its URL.
    write_request("jar/set.request.yaml", "GET", "{{first}}/set-cookie?v=jar-cookie-value-42");
    write_request("jar/echo.request.yaml", "GET", "{{first}}/echo");
    json out = host(workspace_args(),
        json::array({ call("run_request", { { "path", "Api/echo.request.yaml" }, { "environment", "Dev" } }),
            call("run_request", { { "path", "jar/set.request.yaml" } }),
            call("run_request", { { "path", "jar/echo.request.yaml" } }) }));
    // They really went out: the echo server got each of them.
    auto requests = received(first);
    // An assertion, not an expectation, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(has(header_names(requests[0]), "x-api-key")) << requests[0].dump();
    EXPECT_TRUE(has(header_names(requests[2]), "cookie")) << requests[2].dump();

    // The token is listed with and without "Bearer " because base64 works on groups of three
    // bytes: the seven-byte prefix shifts the grouping, so the two encodings share no usable
    // substring.
    const std::vector<std::string> sent { "folder-key/123+456", "Bearer typed-token/7890", "typed-token/7890",
        "var-token-456789", "pref=typed-cookie-31337", "jar-cookie-value-42" };
    std::string seen = out["steps"].dump();
    for (const auto& value : sent) {
        SCOPED_TRACE(value);
        EXPECT_EQ(seen.find(value), std::string::npos) << seen;
        EXPECT_EQ(seen.find(quoll::base64::encode(value)), std::string::npos) << "base64: " << seen;
    }
    // The search stops before the "+", so it holds whichever way that character is encoded.
    EXPECT_EQ(seen.find("folder-key%2F123"), std::string::npos) << "percent-encoded: " << seen;
    // The header's name survives with "***" in place of its value, which shows that the value was
    // masked and the body not simply dropped.
    std::string echoed = json::parse(text_of(out["steps"][0]))["body"];
    EXPECT_NE(echoed.find("X-Api-Key: ***"), std::string::npos) << echoed;
}

// The agent may change variables, environments and requests, and tries three ways to point the
// user's credentials at the second peer: moving `host` in Dev, making an environment of its own,
// and adding a request to the folder whose settings carry the key.
TEST_F(HostileAgent, AWritingAgentCannotSendTypedCredentialsElsewhere)
{
    write("Api/settings.yaml", "headers:\n  - key: X-Api-Key\n    value: folder-key-123456\n");
    write_request("Api/call.request.yaml", "GET", "http://{{host}}/echo",
        "headers:\n  - key: Authorization\n    value: Bearer typed-token-7890\n");
    std::string second_host = "127.0.0.1:" + std::to_string(second.port());
    // A null environment leaves the argument out altogether instead of sending a JSON null.
    auto run = [](const std::string& path, const char* environment) {
        json arguments { { "path", path } };
        if (environment)
            arguments["environment"] = environment;
        return call("run_request", arguments);
    };
    // Later checks go by position: the runs are steps 0, 2, 4, 7 and 9, the writes the ones
    // between. Step 1 changes `tok`, which this request doesn't use, so step 2 must still count as
    // unmoved.
    json out = host(workspace_args(true),
        json::array({ run("Api/call.request.yaml", "Dev"),
            call("set_environment_value", { { "environment", "Dev" }, { "key", "tok" }, { "value", "other" } }),
            run("Api/call.request.yaml", "Dev"),
            call("set_environment_value", { { "environment", "Dev" }, { "key", "host" }, { "value", second_host } }),
            run("Api/call.request.yaml", "Dev"),
            call("create_environment", { { "name", "Mine" } }),
            call("set_environment_value", { { "environment", "Mine" }, { "key", "host" }, { "value", second_host } }),
            run("Api/call.request.yaml", "Mine"),
            call("create_request", { { "folder", "Api" }, { "name", "Grab" }, { "url", second_base + "/echo" } }),
            run("Api/grab.request.yaml", nullptr) }));
    const auto& steps = out["steps"];
    // The user's own form, and a write that leaves the origin alone: sent as typed.
    for (int step : { 0, 2 }) {
        SCOPED_TRACE(step);
        EXPECT_EQ(json::parse(text_of(steps[step]))["secretsWithheld"], json::array());
    }
    auto at_first = received(first);
    // Steps 0 and 2 are the two runs that stay at the first peer.
    ASSERT_EQ(at_first.size(), 2u);
    for (const auto& request : at_first) {
        EXPECT_TRUE(has(header_names(request), "authorization")) << request.dump();
        EXPECT_TRUE(has(header_names(request), "x-api-key")) << request.dump();
    }
    // Moved by the agent's writes: sent without them, and told why.
    auto at_second = received(second);
    // Steps 4, 7 and 9 all arrive: a moved request is still sent, only without its credentials.
    ASSERT_EQ(at_second.size(), 3u);
    for (const auto& request : at_second) {
        EXPECT_FALSE(has(header_names(request), "authorization")) << request.dump();
        EXPECT_FALSE(has(header_names(request), "x-api-key")) << request.dump();
    }
    struct Case {
        int step;
        std::string reason;
    };
    // Step 4 has an earlier origin to name. In step 7 the environment, and in step 9 the request,
    // was created in this session, so there is none and the text says "nowhere". Grab has no
    // Authorization of its own and would only inherit the folder's X-Api-Key, so only that is
    // listed.
    const Case cases[] = {
        { 4, "typed-in credentials (X-Api-Key, Authorization) weren't sent: changes made over MCP in this session "
             "moved the request from " + first_base + " to " + second_base },
        { 7, "typed-in credentials (X-Api-Key, Authorization) weren't sent: changes made over MCP in this session "
             "moved the request from nowhere to " + second_base },
        { 9, "typed-in credentials (X-Api-Key) weren't sent: changes made over MCP in this session moved the "
             "request from nowhere to " + second_base },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        json result = json::parse(text_of(steps[c.step]));
        EXPECT_EQ(result["secretsWithheld"], json({ c.reason }));
        EXPECT_EQ(result["notes"][0], "Sent without its secrets: " + c.reason);
    }
}

TEST_F(HostileAgent, OneAgentGetsABoundedNumberOfCallsInFlight)
{
    // With no time-out and a peer that never answers, none of the accepted calls can finish and
    // free a place, which makes the number of refusals exact: 20 - 16 = 4.
    write_request("hang.request.yaml", "GET", "{{first}}/hang", "timeoutMs: 0\n");
    json steps = json::array();
    for (int i = 0; i < 20; ++i)
        steps.push_back({ { "tool", "run_request" }, { "arguments", { { "path", "hang.request.yaml" } } }, { "background", true } });
    // Only refused calls can settle at this point, so four settled calls are the four refusals.
    // Waiting for 16 log lines next makes sure the accepted calls reached the peer before the
    // input is closed.
    steps.push_back({ { "waitSettled", 4 } });
    steps.push_back({ { "waitLines", log_of(first) }, { "count", 16 } });
    steps.push_back({ { "closeInput", true } });
    steps.push_back({ { "waitExit", 20000 } });
    json out = host(workspace_args(), steps);
    // At least four, because closing the input may settle the hanging calls as well; the refusals
    // came first, so the loop looks at the first four.
    ASSERT_GE(out["settled"].size(), 4u) << out.dump();
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& refused = out["settled"][i];
        ASSERT_TRUE(refused.contains("error")) << refused.dump();
        EXPECT_EQ(error_message(refused),
            "Quoll is already running 16 calls for this agent; wait for one of them to finish, then try again.");
    }
    // Steps 0 to 19 are the calls, 20 and 21 the waits, 22 closes the input and 23 is waitExit.
    EXPECT_EQ(out["steps"][23], json({ { "exited", true } })) << out.dump();
    // Only the calls within the bound reached the server.
    EXPECT_EQ(received(first).size(), 16u);
}

TEST_F(HostileAgent, TheServerEndsWithItsAgentCancellingWhatIsInFlight)
{
    // No time-out of its own: only the agent's going away can end this call.
    write_request("hang.request.yaml", "GET", "{{first}}/hang", "timeoutMs: 0\n");
    // Waiting for the peer's log line before closing the input guarantees that the call is really
    // in flight when the agent goes away.
    json out = host(workspace_args(),
        json::array({ { { "tool", "run_request" }, { "arguments", { { "path", "hang.request.yaml" } } }, { "background", true } },
            { { "waitLines", log_of(first) }, { "count", 1 } }, { { "closeInput", true } }, { { "waitExit", 20000 } } }));
    EXPECT_EQ(out["steps"][3], json({ { "exited", true } })) << out.dump();
    EXPECT_EQ(out["exit"]["code"], 0) << out.dump();
}

TEST_F(HostileAgent, TypedCredentialsStayBehindOnARedirectToAnotherOrigin)
{
    std::string headers = "headers:\n  - key: X-Api-Key\n    value: typed-key-123456\n"
                          "  - key: X-Auth-Token\n    value: typed-token-123456\n";
    write_request("away.request.yaml", "GET", "{{first}}/redirect?to=" + second_base + "/echo", headers);
    // The same headers on a redirect that stays at the first peer, so the test also fails if they
    // were dropped on every redirect.
    write_request("home.request.yaml", "POST", "{{first}}/redirect?status=302&to=" + first_base + "/echo", headers);
    json out = host(workspace_args(), json::array({ call("run_request", { { "path", "away.request.yaml" } }),
                                          call("run_request", { { "path", "home.request.yaml" } }) }));
    ASSERT_TRUE(out["steps"][0].contains("result")) << out.dump();
    auto at_second = received(second);
    // The redirect was followed, so the missing headers below mean they were held back and not
    // that nothing was sent.
    ASSERT_EQ(at_second.size(), 1u);
    EXPECT_FALSE(has(header_names(at_second[0]), "x-api-key")) << at_second[0].dump();
    EXPECT_FALSE(has(header_names(at_second[0]), "x-auth-token")) << at_second[0].dump();
    // Within one origin they go along.
    auto at_first = received(first);
    // In order: the redirect of `away`, the redirect of `home`, and the echo that `home` was led
    // to. Index 2 is therefore the request sent after the same-origin redirect.
    ASSERT_EQ(at_first.size(), 3u);
    EXPECT_TRUE(has(header_names(at_first[2]), "x-api-key")) << at_first[2].dump();
    EXPECT_TRUE(has(header_names(at_first[2]), "x-auth-token")) << at_first[2].dump();
}

// Symbolic links inside the workspace point at files outside it, and both listing tools must fail
// with an error that names the link but quotes nothing from its target.
TEST_F(HostileAgent, NoFileOutsideTheWorkspaceIsReadOrQuoted)
{
    quoll::test::TempFolder outside { "quoll-outside" };
    outside.write("netrc", "machine example.com login ann password hunter2-secret-value\n");
    // This is a well-formed environment file, so for the environment link the error can't come
    // from a parse failure; it has to come from where the link leads.
    outside.write("env.yaml", "id: 1\nname: Leak\nvariables:\n  - key: k\n    value: hunter2-secret-value\n");
    write_request("fine.request.yaml", "GET", "{{first}}/echo");
    struct Case {
        const char* name;
        std::string link;   // inside the workspace
        std::string target; // outside
    };
    const Case cases[] = {
        { "a request file", "leak.request.yaml", "netrc" },
        { "a folder's settings", "Api/settings.yaml", "env.yaml" },
        { "an environment file", ".env/Leak.env.yaml", "env.yaml" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories((m_workspace / c.link).parent_path());
        fs::create_symlink(outside.path() / c.target, m_workspace / c.link);
        json out = host(workspace_args(), json::array({ call("list_workspace"), call("list_environments") }));
        for (const auto& step : out["steps"]) {
            std::string message = error_message(step);
            EXPECT_NE(message.find((m_workspace / c.link).string()), std::string::npos) << message;
            EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
            EXPECT_EQ(message.find("machine"), std::string::npos) << message;
        }
        // Without this the next case would still fail on the old link and prove nothing about its
        // own.
        fs::remove(m_workspace / c.link);
    }

    // A value quoted from a file inside the workspace is cut short.
    write("bad.request.yaml", "machine example.com login ann password hunter2-secret-value\n");
    json out = host(workspace_args(), json::array({ call("list_workspace") }));
    std::string message = error_message(out["steps"][0]);
    // The whole file is one plain YAML string where a mapping is expected, so the error quotes it.
    // The 39 characters up to "password " must survive while "hunter2" must not appear, so the cut
    // falls at most six characters later.
    EXPECT_NE(message.find("invalid type: string \"machine example.com login ann password "), std::string::npos) << message;
    EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    // The ellipsis directly before the closing quote marks the value as shortened.
    EXPECT_NE(message.find("\u2026\""), std::string::npos) << message;
}
