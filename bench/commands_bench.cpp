// The dispatcher's own costs, on the event-loop thread and in every task:
// finding a command by name among the whole table, and reading the
// arguments of `build_spec` from a 10 KB argument body (the editor's request
// with its headers, body and variables, an environment and the globals).

#include "commands/row_internal.h"
#include "store/files/environment.h"
#include "store/files/stored_request.h"
#include "store/files/variable.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

namespace commands = quoll::commands;
namespace store = quoll::store;
using json = nlohmann::json;

constexpr size_t ARGUMENT_BODY_BYTES = 10 * 1024;

void BM_TableLookup(benchmark::State& state)
{
    // Hits spread over name lengths, and misses: one of a length the table
    // has, one of a length it has not.
    const std::vector<std::string> names { "ping", "build_spec", "execute_request", "set_scripts_can_read_secrets",
        "open_workspace", "Ping", "no_such_command_at_all_here" };
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(commands::find_row(names[at]));
        at = at + 1 == names.size() ? 0 : at + 1;
    }
}
BENCHMARK(BM_TableLookup);

static json variables(const std::string& stem, int count)
{
    json list = json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({ { "key", stem + std::to_string(i) }, { "value", "value-of-" + stem + std::to_string(i) },
            { "enabled", true }, { "secret", false }, { "script", false }, { "reference", "" } });
    return list;
}

// A build_spec argument body of about ARGUMENT_BODY_BYTES, grown by the raw
// body's length.
static std::string build_spec_body()
{
    json request = {
        { "id", "0b6f3c8e-2f4a-4e5b-9c1d-7a8b9c0d1e2f" },
        { "name", "Create order" },
        { "protocol", "http" },
        { "method", "POST" },
        { "url", "https://{{host}}/v1/orders?tenant={{tenant}}" },
        { "headers", json::array() },
        { "query", json::array({ { { "key", "expand" }, { "value", "items" }, { "enabled", true } } }) },
        { "variables", variables("local", 5) },
        { "auth", { { "type", "bearer" }, { "token", "{{token}}" } } },
        { "preScript", "pm.variables.set('stamp', Date.now());" },
        { "postScript", "pm.test('created', () => pm.response.code === 201);" },
    };
    for (int i = 0; i < 12; ++i)
        request["headers"].push_back({ { "key", "X-Header-" + std::to_string(i) }, { "value", "{{h" + std::to_string(i) + "}}" },
            { "enabled", true } });
    json body = {
        { "root", "/home/user/workspaces/shop" },
        { "path", "/home/user/workspaces/shop/orders/create-order.request.yaml" },
        { "request", request },
        { "env", { { "id", "9a8b7c6d-1111-4222-8333-444455556666" }, { "name", "Staging" }, { "color", "#33aa55" },
                     { "variables", variables("env", 25) } } },
        { "globals", variables("global", 25) },
        { "extra", json::array({ variables("extra", 5) }) },
    };
    size_t size = body.dump().size();
    std::string raw = R"({"items":[)";
    while (size + raw.size() + 64 < ARGUMENT_BODY_BYTES)
        raw += R"({"sku":"A-1001","quantity":2},)";
    raw += R"({"sku":"B-2002","quantity":1}]})";
    body["request"]["body"] = { { "kind", "raw" }, { "content", raw }, { "contentType", "application/json" } };
    return body.dump();
}

void BM_DecodeBuildSpecArgument(benchmark::State& state)
{
    const commands::Body body = commands::Body::json(build_spec_body());
    state.counters["body_bytes"] = static_cast<double>(body.data.size());
    for (auto _ : state) {
        // As the build_spec row reads them: one parse, then each key in table order.
        commands::ArgumentBody arguments(body);
        auto root = commands::read_argument<std::string>(arguments, "root", "build_spec");
        auto path = commands::read_argument<std::string>(arguments, "path", "build_spec");
        auto request = commands::read_argument<store::StoredRequest>(arguments, "request", "build_spec");
        auto env = commands::read_argument<std::optional<store::Environment>>(arguments, "env", "build_spec");
        auto globals = commands::read_argument<store::Variables>(arguments, "globals", "build_spec");
        auto extra = commands::read_argument<std::vector<store::Variables>>(arguments, "extra", "build_spec");
        if (!root || !path || !request || !env || !globals || !extra)
            state.SkipWithError("the benchmark's argument body does not decode");
        benchmark::DoNotOptimize(request);
        benchmark::DoNotOptimize(extra);
    }
}
BENCHMARK(BM_DecodeBuildSpecArgument)->Unit(benchmark::kMicrosecond);

}
