// What an agent waits for beyond the work itself:
// - list_workspace on a workspace of 5,000 requests once its scan is cached
//   (the tool reopens the workspace on every call);
// - get_request of one saved request;
// - run_request against a loopback nginx, next to a direct engine send of
//   the same resolved request: the difference is the agent pipeline's cost
//   (policy evaluation, write gate, redaction, scrubbing, rendering).
#include "../tests/engine/peer.h"
#include "codec/json_value_reader.h"
#include "engine/execute.h"
#include "mcp_server/quoll_mcp.h"
#include "vars/resolve.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace quoll;
namespace fs = std::filesystem;

constexpr int REQUEST_COUNT = 5000;
constexpr int REQUESTS_PER_FOLDER = 50;

struct Fixture {
    test::TempFolder scratch { "quoll-mcp-bench" };
    fs::path small;        // a workspace with one request against nginx
    fs::path large;        // 5,000 requests
    int port = test::free_port();
    std::unique_ptr<test::Peer> nginx;

    Fixture()
    {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        small = scratch.folder("small");
        scratch.write("small/quoll.workspace.yaml", "name: Small\n");
        scratch.write("small/get.request.yaml",
            "id: 1\nname: Get\nmethod: GET\nurl: http://127.0.0.1:" + std::to_string(port)
                + "/small\nheaders:\n  - key: Accept\n    value: text/plain\nauth:\n  type: bearer\n  token: typed-by-hand\n");
        scratch.write("www/small", std::string(1024, 'a'));
        large = scratch.folder("large");
        scratch.write("large/quoll.workspace.yaml", "name: Large\n");
        for (int i = 0; i < REQUEST_COUNT; ++i) {
            std::string n = std::to_string(i);
            scratch.write("large/folder-" + std::to_string(i / REQUESTS_PER_FOLDER) + "/r" + n + ".request.yaml",
                "id: " + n + "\nname: Request " + n + "\nmethod: POST\nurl: '{{base}}/items/" + n + "'\n");
        }
        std::string servers = "server { listen 127.0.0.1:@PORT@; root " + (scratch.path() / "www").string() + "; }\n";
        nginx.reset(new test::Peer(test::start_nginx(scratch.path() / "nginx", servers, port)));
    }
};

Fixture& fixture()
{
    static Fixture* created = new Fixture();
    return *created;
}

// One tool call as an agent makes it: through the call gate (the access
// switch read, the activity-log entry written) to the tool and back.
void call(benchmark::State& state, mcp_server::QuollMcp& server, const std::string& tool, std::string_view arguments)
{
    mcp_protocol::ToolCall call { tool, codec::parse_json_value_text(arguments).value(), {} };
    auto outcome = server.call_tool(call, std::string("bench"));
    if (!outcome)
        state.SkipWithError(outcome.error().message.c_str());
    benchmark::DoNotOptimize(outcome);
}

void list_workspace_5000(benchmark::State& state)
{
    auto server = mcp_server::QuollMcp::create(fixture().large, std::nullopt, true);
    call(state, *server, "list_workspace", "{}"); // warms the scan cache
    for (auto _ : state)
        call(state, *server, "list_workspace", "{}");
}
BENCHMARK(list_workspace_5000)->Unit(benchmark::kMillisecond);

void get_request(benchmark::State& state)
{
    auto server = mcp_server::QuollMcp::create(fixture().small, std::nullopt, true);
    for (auto _ : state)
        call(state, *server, "get_request", R"({"path":"get.request.yaml"})");
}
BENCHMARK(get_request)->Unit(benchmark::kMicrosecond);

void run_request(benchmark::State& state)
{
    auto server = mcp_server::QuollMcp::create(fixture().small, std::nullopt, true);
    for (auto _ : state)
        call(state, *server, "run_request", R"({"path":"get.request.yaml"})");
}
BENCHMARK(run_request)->Unit(benchmark::kMillisecond)->UseRealTime();

void direct_engine_send(benchmark::State& state)
{
    auto resolved = resolve::spec_for_saved(fixture().small, fixture().small / "get.request.yaml", std::nullopt,
        std::nullopt, resolve::SecretReads::Deferred);
    if (!resolved) {
        state.SkipWithError(resolved.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto response = engine::execute_redacting(resolved->spec, quoll::vars::ScriptSecrets::Hidden);
        if (!response)
            state.SkipWithError(response.error().message().c_str());
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(direct_engine_send)->Unit(benchmark::kMillisecond)->UseRealTime();

}
