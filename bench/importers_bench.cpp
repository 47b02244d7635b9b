// What importing a Postman collection costs, from the picked file to the last
// request file on disk (read, parse, detect, write back as JSON, read again,
// write every folder and request through the store):
// - petstore: the collection the reference converter makes from the Petstore
//   OpenAPI document (20 requests in 7 folders);
// - generated/5000: 5,000 requests in 50 folders, each with headers, a query,
//   a JSON body and a bearer template, about what a large team collection holds.
//
// No credential in either reaches the secret store, so the store is one that
// refuses every call: a secret would fail the run instead of timing a keyring.
#include "importers/import_file.h"
#include "import_bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using quoll::bench::NoSecrets;
using quoll::bench::Scratch;

Scratch& scratch()
{
    static Scratch made("quoll-import-bench");
    return made;
}

fs::path petstore_collection()
{
    static const fs::path file = [] {
        fs::path out = scratch().base() / "petstore.postman.json";
        std::string source = QUOLL_SOURCE_DIR;
        std::string command = "node '" + source + "/tests/importers/postman_peer.js' convert '" + source
            + "/tests/peers/node_modules/@readme/oas-examples/3.0/json/petstore.json' > '" + out.string() + "'";
        if (std::system(command.c_str()) != 0)
            return fs::path();
        return out;
    }();
    return file;
}

fs::path generated_collection(int requests)
{
    fs::path out = scratch().base() / ("generated-" + std::to_string(requests) + ".json");
    if (fs::exists(out))
        return out;
    constexpr int FOLDERS = 50;
    std::string text = R"({"info":{"name":"Generated","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},)"
                       R"("variable":[{"key":"baseUrl","value":"https://api.example.test"}],"item":[)";
    for (int folder = 0; folder < FOLDERS; ++folder) {
        text += std::string(folder ? "," : "") + R"({"name":"Area )" + std::to_string(folder) + R"(","item":[)";
        for (int index = folder; index < requests; index += FOLDERS) {
            std::string n = std::to_string(index);
            text += std::string(index != folder ? "," : "") + R"({"name":"Request )" + n
                + R"(","request":{"method":"POST","header":[{"key":"Accept","value":"application/json"},{"key":"X-Trace","value":"bench-)" + n
                + R"("}],"url":{"raw":"{{baseUrl}}/v1/items/)" + n + R"(?expand=true&page=2"},)"
                + R"("auth":{"type":"bearer","bearer":[{"key":"token","value":"{{token}}"}]},)"
                + R"("body":{"mode":"raw","raw":"{\"item\": )" + n + R"(, \"note\": \"a body of a typical size\"}","options":{"raw":{"language":"json"}}}},)"
                + R"("event":[{"listen":"test","script":{"exec":["pm.test('ok', () => pm.response.to.have.status(200));"]}}]})";
        }
        text += "]}";
    }
    text += "]}";
    std::ofstream(out, std::ios::binary) << text;
    return out;
}

void import_into_fresh_folders(benchmark::State& state, const fs::path& file)
{
    if (file.empty()) {
        state.SkipWithError("the collection could not be made (are the test peers installed?)");
        return;
    }
    NoSecrets secrets;
    int run = 0;
    uint64_t requests = 0;
    for (auto _ : state) {
        fs::path target = scratch().base() / "workspace" / (std::to_string(state.range(0)) + "-" + std::to_string(run++));
        auto outcome = quoll::importer::import_file({ scratch().base() / "workspace", target, file.string() }, {}, secrets);
        if (!outcome) {
            state.SkipWithError(outcome.error().message().c_str());
            return;
        }
        requests = outcome->report.requests;
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(target, ignored);
        state.ResumeTiming();
    }
    state.counters["requests"] = static_cast<double>(requests);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
}

void BM_ImportPetstore(benchmark::State& state)
{
    import_into_fresh_folders(state, petstore_collection());
}

void BM_ImportGenerated(benchmark::State& state)
{
    import_into_fresh_folders(state, generated_collection(static_cast<int>(state.range(0))));
}

}

BENCHMARK(BM_ImportPetstore)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportGenerated)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);
