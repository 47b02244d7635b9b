#include "agent/policy/evaluate.h"

#include "agent/data_folder.h"
#include "engine/execute.h"
#include "engine/peer.h"
#include "engine/send_services.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using quoll::agent_policy::evaluate_resolved;
using quoll::test::DataFolder;
using quoll::test::TempFolder;
namespace engine = quoll::engine;
namespace url = quoll::url;

// The origin the policy judges must be the origin the request reaches. URL
// texts that other parsers read differently (a backslash before "@", several
// "@", IPv4 in number forms, tabs) are sent to a real peer on 127.0.0.1; the
// engine must reach that peer, and report the URL it sent with the very
// origin the evaluation computed.
TEST(SentUrl, IsTheUrlThePolicyJudged)
{
    DataFolder data;
    auto peer = quoll::test::start_httpbin();
    std::string port = std::to_string(peer.port());
    TempFolder workspace { "quoll-sent-url" };
    workspace.write("quoll.workspace.yaml", "name: Sent\n");
    workspace.write(".env/dev.env.yaml", "id: env-dev\nname: Dev\nvariables:\n  - { key: port, value: '" + port + "' }\n");

    const std::vector<std::string> urls = {
        "http://127.0.0.1:{{port}}\\anything",
        "http://127.0.0.1:{{port}}\\@evil.example/anything",
        "http://evil.example@127.0.0.1:{{port}}/anything",
        "http://a@evil.example@127.0.0.1:{{port}}/anything",
        "http://2130706433:{{port}}/anything",
        "http://0x7f.0.0.1:{{port}}/anything",
        "http://0177.0.0.01:{{port}}/anything",
        "http://127.1:{{port}}/anything",
        "http://127.0.0.1:{{port}}/anything/..%2f../x?y=1#z",
        "  http://127.0.\t0.1:{{port}}/anything  ",
    };
    for (const auto& text : urls) {
        SCOPED_TRACE(text);
        std::string escaped;
        for (char c : text)
            escaped += c == '\\' ? std::string("\\\\") : c == '\t' ? std::string("\\t") : std::string(1, c);
        workspace.write("r.request.yaml", "id: r\nname: r\nmethod: GET\nurl: \"" + escaped + "\"\n");
        auto evaluation = evaluate_resolved(workspace.path(), workspace.path() / "r.request.yaml", "Dev", {}, {}, {});
        ASSERT_TRUE(evaluation.has_value()) << evaluation.error().message();
        ASSERT_TRUE(evaluation->origin.has_value());
        EXPECT_EQ(*evaluation->origin, "http://127.0.0.1:" + port);

        auto to_send = std::move(evaluation->resolved).redact_inspected(engine::send_services());
        engine::ExecOptions options;
        options.jar = quoll::cookies::Jar::isolated();
        auto response = engine::execute_with(to_send.spec, options);
        ASSERT_TRUE(response.has_value()) << response.error().message();
        EXPECT_NE(response->status, 0);
        auto sent = url::Url::parse(response->final_url);
        ASSERT_TRUE(sent.has_value()) << response->final_url;
        EXPECT_EQ(sent->origin(), *evaluation->origin);
    }
}
