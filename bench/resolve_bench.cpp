// Resolving a saved request ten folders deep against 200 global and 200
// environment variables: the folder settings files are read on every
// resolution, as they are when the window sends a request.

#include "vars/resolve.h"
#include "vars/substitute.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int FOLDER_DEPTH = 10;
constexpr int GLOBAL_COUNT = 200;
constexpr int ENVIRONMENT_COUNT = 200;

namespace fs = std::filesystem;
namespace resolve = quoll::resolve;
namespace store = quoll::store;

// Writes the folder tree once, before any timing, and keeps the request and variables in memory.
// The directory lives as long as the object, so the fixture must outlive the loop that reads the
// settings files.
struct Fixture {
    fs::path root;
    fs::path request_path;
    store::StoredRequest request;
    store::Variables globals;
    store::Environment environment;

    Fixture()
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/quoll-resolve-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        std::ofstream(root / "settings.yaml") << "headers:\n  - { key: Accept, value: application/json }\n";
        fs::path folder = root;
        for (int depth = 0; depth < FOLDER_DEPTH; ++depth) {
            folder /= "level" + std::to_string(depth);
            fs::create_directories(folder);
            // Every level adds one header, one variable and one script. The braces in the header
            // value are quoted because YAML would otherwise take them for a nested mapping.
            std::ofstream(folder / "settings.yaml")
                << "headers:\n  - { key: X-Level-" << depth << ", value: '{{v" << depth << "}}' }\n"
                << "variables:\n  - { key: folder" << depth << ", value: f" << depth << " }\n"
                << "preScript: console.log(" << depth << ")\n";
        }
        // No file is written under this name; the path only places the request in the deepest
        // folder, and its content is the object filled in below.
        request_path = folder / "leaf.request.yaml";
        request.method = "GET";
        request.url = "https://{{host}}/items/{{v1}}";
        request.headers = { { "Authorization", "Bearer {{token}}", true } };
        request.variables = { { "local", "x", true, false, false, "" } };
        for (int i = 0; i < GLOBAL_COUNT; ++i)
            globals.push_back({ "v" + std::to_string(i), "global" + std::to_string(i), true, false, false, "" });
        environment.name = "Bench";
        // Names go up in steps of two, v0 to v398. The even names up to v198 therefore exist in
        // both sets, 100 in all, while v1 in the URL is found only among the globals.
        for (int i = 0; i < ENVIRONMENT_COUNT; ++i)
            environment.variables.push_back({ "v" + std::to_string(i * 2), "env" + std::to_string(i), true, false, false, "" });
        environment.variables.push_back({ "host", "api.test", true, false, false, "" });
    }

    ~Fixture()
    {
        // The overload taking an error code is used so that a failed removal doesn't throw out of
        // the destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void resolve_deep_request(benchmark::State& state)
{
    Fixture fixture;
    auto scripts = quoll::vars::ValueScripts::trusting_nothing();
    resolve::ScriptPolicy policy { scripts, quoll::vars::ScriptSecrets::Hidden };
    resolve::ResolveSources sources { fixture.root, fixture.request_path, fixture.environment, fixture.globals, {} };
    for (auto _ : state) {
        auto out = resolve::spec_for_with(sources, fixture.request, std::nullopt, resolve::SecretReads::Now, policy);
        // Twelve headers are expected: Accept from the root, one from each of the ten folders, and
        // the request's own Authorization. A different count means some settings file was not
        // applied, and the timing would be meaningless.
        if (!out || out->spec.headers.size() != FOLDER_DEPTH + 2) {
            state.SkipWithError("resolution failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(resolve_deep_request)->Unit(benchmark::kMicrosecond);

// Times the same resolution plus substitution into its result, so the difference from the
// benchmark above approximates the cost of substitution.
void resolve_and_substitute_deep_request(benchmark::State& state)
{
    Fixture fixture;
    auto scripts = quoll::vars::ValueScripts::trusting_nothing();
    resolve::ScriptPolicy policy { scripts, quoll::vars::ScriptSecrets::Hidden };
    resolve::ResolveSources sources { fixture.root, fixture.request_path, fixture.environment, fixture.globals, {} };
    for (auto _ : state) {
        auto out = resolve::spec_for_with(sources, fixture.request, std::nullopt, resolve::SecretReads::Now, policy);
        if (!out) {
            state.SkipWithError("resolution failed");
            break;
        }
        // Moving the spec out is fine because each iteration resolves a new one.
        auto sent = quoll::vars::apply_to_spec(std::move(out->spec), {});
        benchmark::DoNotOptimize(sent);
    }
}
BENCHMARK(resolve_and_substitute_deep_request)->Unit(benchmark::kMicrosecond);

}
