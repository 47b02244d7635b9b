/*
 * This fixture lets a test talk to the real `quoll mcp` through a Node client. A test fills the
 * workspace, may write the agent access file, then passes a list of steps to host, which sends
 * them as one JSON plan and returns the client's JSON report. The static helpers build steps and
 * take texts or error messages out of that report. The program's data folder is redirected into
 * the same scratch folder, so the log it leaves can be read back afterwards.
 */
#pragma once

// An AI host for the `quoll mcp` tests: the official MCP SDK client (driven by
// peers/mcp_client.cjs) spawns the real executable with a private data folder
// against a workspace folder, runs a list of steps and reports what happened.

#include "support/process.h"
#include "support/temp_folder.h"
#include "util/app_identity.h"
#include "support/file_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quoll::test {

namespace fs = std::filesystem;
using nlohmann::json;

class McpHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the data folder is created here. The workspace folder appears with the first write,
        // so a test that writes nothing runs against a path that does not exist.
        m_data = m_scratch.path() / "data";
        m_workspace = m_scratch.path() / "ws";
        fs::create_directories(m_data);
    }

    // The login request mixes literal credentials in a header, the query and the auth block with
    // an empty cookie, a script of blank lines and a real one. Staging adds a disabled variable, a
    // secret held only by reference and a scripted value.
    void write_demo_workspace()
    {
        write("quoll.workspace.yaml", "name: Demo\nglobals:\n  - key: base\n    value: http://127.0.0.1:1\n");
        write("Auth/login.request.yaml",
            "id: 11111111-1111-4111-8111-111111111111\nname: Login\nmethod: POST\nurl: '{{base}}/login'\n"
            "headers:\n  - key: Authorization\n    value: Bearer hand-typed\n  - key: X-Trace\n    value: abc\n"
            "  - key: Cookie\n    value: ''\n"
            "query:\n  - key: token\n    value: q1\n"
            "body:\n  kind: raw\n  content: '{\"user\":\"{{user}}\"}'\n  contentType: application/json\n"
            "variables:\n  - key: user\n    value: ann\n"
            "auth:\n  type: bearer\n  token: written-by-hand\n"
            "preScript: \"  \\n\\n\"\npostScript: console.log(1)\n");
        write(".env/Staging.env.yaml",
            "id: 33333333-3333-4333-8333-333333333333\nname: Staging\nvariables:\n"
            "  - key: host\n    value: old\n    enabled: false\n"
            "  - key: password\n    secret: true\n    reference: 44444444-4444-4444-8444-444444444444\n"
            "  - key: stamp\n    value: Date.now()\n    script: true\n");
    }

    void write(const std::string& name, const std::string& text)
    {
        fs::create_directories((m_workspace / name).parent_path());
        // Binary mode keeps the bytes exactly as the test gave them.
        std::ofstream(m_workspace / name, std::ios::binary) << text;
    }
    std::string read(const fs::path& path)
    {
        return quoll::test::read_file_text(path);
    }
    fs::path app_file(const std::string& name) const { return m_data / std::string(app_identity::APP_ID) / name; }
    void set_access(bool on)
    {
        // An empty name leaves a trailing separator, and parent_path strips it, so this is the
        // application's own folder inside m_data.
        fs::create_directories(app_file("").parent_path());
        std::ofstream(app_file("agent-access.json")) << (on ? "true" : "false");
    }
    // The log holds one JSON value per line. A line that does not parse throws and so fails the
    // test.
    std::vector<json> log_entries()
    {
        std::vector<json> entries;
        std::istringstream lines(read(app_file("agent-log.jsonl")));
        for (std::string line; std::getline(lines, line);)
            entries.push_back(json::parse(line));
        return entries;
    }

    // Runs the SDK client with `steps` against `quoll mcp <arguments>`.
    json host(const std::vector<std::string>& arguments, const json& steps)
    {
        // Each inner list is a pair that starts with a string, so the library builds an object and
        // not an array. HOME and XDG_DATA_HOME both point at m_data, which is what makes app_file
        // find the program's files.
        json plan {
            { "sdk", QUOLL_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol/sdk" },
            { "command", std::string(QUOLL_BINARY_DIR) + "/src/quoll" },
            { "args", json(arguments) },
            { "env", { { "HOME", m_data.string() }, { "XDG_DATA_HOME", m_data.string() } } },
            { "cwd", m_scratch.path().string() },
            { "steps", steps },
        };
        auto ran = run_command("/usr/bin/node " QUOLL_SOURCE_DIR "/tests/cli/peers/mcp_client.cjs",
            plan.dump(), InputVia::StandardInput);
        EXPECT_EQ(ran.status, 0);
        // Parsing without exceptions gives a discarded value on bad output, so the failure below
        // can print what the client really wrote.
        json out = json::parse(ran.output, nullptr, false);
        EXPECT_FALSE(out.is_discarded()) << ran.output;
        EXPECT_FALSE(out.contains("driverError")) << out.dump();
        return out;
    }
    std::vector<std::string> workspace_args(bool allow_write = false) const
    {
        std::vector<std::string> arguments { "mcp", "--workspace", m_workspace.string() };
        if (allow_write)
            arguments.push_back("--allow-write");
        return arguments;
    }
    static json call(const std::string& tool, json arguments = json::object())
    {
        // A call without arguments sends an empty object and not null.
        return json { { "tool", tool }, { "arguments", std::move(arguments) } };
    }
    // The text of a step's one text content item.
    static std::string text_of(const json& step)
    {
        EXPECT_TRUE(step.contains("result")) << step.dump();
        // EXPECT does not stop the function, and indexing a const object by a missing key is
        // undefined, so it has to leave here.
        if (!step.contains("result"))
            return "";
        const auto& content = step["result"]["content"];
        EXPECT_EQ(content.size(), 1u);
        return content[0]["text"].get<std::string>();
    }
    // The SDK prefixes an error's message with "MCP error <code>: ".
    static std::string error_message(const json& step)
    {
        EXPECT_TRUE(step.contains("error")) << step.dump();
        // With code -32602 the prefix is "MCP error -32602: ", and "MCP error -32602: bad input"
        // becomes "bad input". A message without that prefix is returned unchanged, and a missing
        // code counts as 0.
        std::string message = step["error"].value("message", "");
        std::string prefix = "MCP error " + std::to_string(step["error"].value("code", 0)) + ": ";
        return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
    }

    TempFolder m_scratch { "quoll-mcp" };
    fs::path m_data, m_workspace;
};

}
