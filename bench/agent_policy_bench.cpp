// Judging one agent request before it is sent: the secret uses, the policy
// and ledger checks, the preview and the shape hash of a typical request (a
// bearer token, a few headers and query rows, a JSON body with two secret
// references) against a policy of 50 bindings and a ledger of 200 approvals.
// `EvaluateResolved` starts from the resolved request, as the MCP server's
// run holds it; `EvaluateSaved` adds opening the workspace and resolving the
// saved file, the whole of what a run does before its write gate.

#include "agent/policy/evaluate.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace agent_policy = quoll::agent_policy;
namespace agent_trust = quoll::agent_trust;

constexpr int BINDING_COUNT = 50;
constexpr int APPROVAL_COUNT = 200;

struct Fixture {
    fs::path root;
    fs::path request_path;
    agent_policy::AgentPolicy policy;
    agent_trust::Ledger ledger;

    Fixture()
    {
        char pattern[] = "/tmp/quoll-agent-policy-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        // The scan cache and the preferences go to a data folder of our own.
        ::setenv("XDG_DATA_HOME", (root / ".data").c_str(), 1);
        std::ofstream(root / "quoll.workspace.yaml") << "name: Bench\n";
        fs::create_directories(root / ".env");
        std::ofstream(root / ".env/dev.env.yaml")
            << "id: env-dev\nname: Dev\nvariables:\n"
               "  - { key: host, value: api.example.com }\n"
               "  - { key: token, value: '', secret: true, reference: ref-token }\n"
               "  - { key: account, value: '', secret: true, reference: ref-account }\n"
               "  - { key: page, value: '1' }\n";
        fs::create_directories(root / "users");
        request_path = root / "users/update.request.yaml";
        std::ofstream(request_path) << "id: update\nname: Update user\nmethod: PUT\n"
                                       "url: 'https://{{host}}/v1/users/{{page}}?expand=profile'\n"
                                       "headers:\n"
                                       "  - { key: Accept, value: application/json }\n"
                                       "  - { key: X-Account, value: '{{account}}' }\n"
                                       "  - { key: X-Trace, value: bench, enabled: false }\n"
                                       "query:\n"
                                       "  - { key: page, value: '{{page}}' }\n"
                                       "  - { key: limit, value: '50' }\n"
                                       "body: { kind: raw, contentType: application/json, content: "
                                       "'{\"name\":\"n\",\"account\":\"{{account}}\",\"tags\":[\"a\",\"b\"]}' }\n"
                                       "auth: { type: bearer, token: '{{token}}' }\n";
        for (int i = 0; i < BINDING_COUNT; ++i)
            policy.bindings["ref-" + std::to_string(i)] = agent_policy::Binding { "",
                { agent_policy::OriginPattern::parse("https://api" + std::to_string(i) + ".example.com").value() },
                agent_policy::default_placements() };
        policy.bindings["ref-token"] = agent_policy::Binding { "",
            { agent_policy::OriginPattern::parse("https://api.example.com").value() }, agent_policy::default_placements() };
        for (int i = 0; i < APPROVAL_COUNT; ++i)
            ledger.approve(root, agent_trust::Approval { std::string(64, 'a' + static_cast<char>(i % 6)) + std::to_string(i), "p", "n", 1 });
    }

    ~Fixture()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void EvaluateResolved(benchmark::State& state)
{
    Fixture& f = fixture();
    auto resolved = quoll::resolve::spec_for_saved(f.root, f.request_path, "Dev",
        quoll::resolve::Overrides { {}, false }, quoll::resolve::SecretReads::Deferred);
    if (!resolved) {
        state.SkipWithError(resolved.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto evaluation = agent_policy::evaluate(f.root, *resolved, nullptr, {}, f.policy, f.ledger, {});
        benchmark::DoNotOptimize(evaluation);
    }
}
BENCHMARK(EvaluateResolved)->Unit(benchmark::kMicrosecond);

void EvaluateSaved(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        auto evaluation = agent_policy::evaluate_resolved(f.root, f.request_path, "Dev", { { "page", "2" } }, f.policy, f.ledger);
        if (!evaluation) {
            state.SkipWithError(evaluation.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(evaluation);
    }
}
BENCHMARK(EvaluateSaved)->Unit(benchmark::kMicrosecond);

}
