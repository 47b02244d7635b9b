// What importing an OpenAPI document costs, from the picked file to the last
// request file on disk (read, parse, detect, build examples, write every
// folder and request through the store):
// - petstore: the public Petstore 3.0 document, as JSON and as YAML
//   (20 operations in 3 tags);
// - generated/1000: 1,000 operations over 250 paths in 20 tags, written as
//   YAML of about four megabytes, with shared schemas, parameters and bodies
//   behind references, about what a large public API describes. Its
//   "peak_rss_over_document" counter is the growth of the process's peak
//   resident memory during the runs divided by the document's size; run it
//   alone (--benchmark_filter=Generated) so no earlier benchmark has already
//   raised the peak;
// - reference_graph: ten operations whose bodies refer to a schema with ten
//   references on each of six levels (a million values if expanded in full).
//
// No credential in these documents reaches the secret store, so the store
// is one that refuses every call.
#include "importers/import_file.h"
#include "import_bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using quoll::bench::NoSecrets;
using quoll::bench::Scratch;

// One instance serves the whole process, built on the first call. The library may call a benchmark
// function several times while it settles on an iteration count, and the documents written below
// this base are then found again instead of being built anew.
Scratch& scratch()
{
    static Scratch made("quoll-openapi-bench");
    return made;
}

// The trailing slash matters, because file names are appended by plain string concatenation rather
// than as path components.
const std::string EXAMPLES = std::string(QUOLL_SOURCE_DIR) + "/tests/peers/node_modules/@readme/oas-examples/";

// Builds the whole YAML text in memory and writes it once. The operation count is part of the file
// name, so different sizes don't collide and a later call with the same count returns the existing
// file untouched. Any change to the text must keep the indentation exact, since nesting in the
// document rests on it alone.
fs::path generated_document(int operations)
{
    fs::path out = scratch().base() / ("generated-" + std::to_string(operations) + ".yaml");
    if (fs::exists(out))
        return out;
    constexpr int SCHEMAS = 200;
    constexpr int TAGS = 20;
    // This text is pasted both as an unquoted YAML value and inside single quotes, so it must hold
    // no colon followed by a space, no space followed by a hash sign, and no apostrophe.
    const std::string prose = "Returns the resource with everything that belongs to it. The caller needs the read "
                              "scope; results are paged and sorted by creation time, newest first, unless the "
                              "request names another order. Fields that the caller may not see are left out.";
    // The bearer requirement stands at document level and so covers every operation that doesn't
    // name its own. Page and Trace are declared once here and reached by reference from each
    // operation.
    std::string text = "openapi: 3.0.3\ninfo:\n  title: Generated API\n  version: 1.0.0\n"
                       "servers:\n  - url: https://{region}.api.example.test/{version}\n    variables:\n"
                       "      region: {default: eu}\n      version: {default: v1}\n"
                       "security:\n  - bearer: []\n"
                       "components:\n  securitySchemes:\n    bearer: {type: http, scheme: bearer}\n"
                       "    key: {type: apiKey, name: X-Key, in: header}\n"
                       "  parameters:\n    Page: {name: page, in: query, schema: {type: integer, default: 1}}\n"
                       "    Trace: {name: X-Trace, in: header, required: true, schema: {type: string}}\n"
                       "  schemas:\n";
    // Model n takes its number from the loop, and references may point forward to models not yet
    // written, so a reader has to resolve them against the complete document.
    for (int s = 0; s < SCHEMAS; ++s) {
        std::string n = std::to_string(s);
        text += "    Model" + n + ":\n      type: object\n      description: " + prose + "\n      required: [id, name]\n"
            + "      properties:\n        id: {type: string, format: uuid, example: id-" + n + "}\n"
            + "        name: {type: string, description: The display name.}\n"
            + "        count: {type: integer, minimum: 0}\n        active: {type: boolean}\n"
            + "        tags: {type: array, items: {type: string, enum: [red, green, blue]}}\n"
            + "        created: {type: string, format: date-time}\n";
        // Chains of five nested models, as resources embed a few levels of their relatives.
        if ((s + 1) % 5 != 0)
            text += "        child: {$ref: '#/components/schemas/Model" + std::to_string(s + 1) + "'}\n";
        // Every tenth model also points at the head of the next chain: Model0 has a variant
        // leading to Model5, which continues through Model6 to Model9. Chains end at numbers such
        // as 4 and 9, and the highest target is Model195, so the references never form a cycle.
        if (s % 10 == 0)
            text += "        variant:\n          oneOf:\n            - {$ref: '#/components/schemas/Model"
                + std::to_string((s + 5) % SCHEMAS) + "'}\n            - {type: string}\n";
    }
    text += "paths:\n";
    const char* methods[] = { "get", "post", "put", "delete" };
    // Each path carries up to four operations, so 1,000 operations give p from 0 to 249. The inner
    // loop repeats the bound for a count that four doesn't divide: with 6, path 0 gets all four
    // methods and path 1 only get and post.
    for (int p = 0; p * 4 < operations; ++p) {
        std::string n = std::to_string(p);
        text += "  /area" + std::to_string(p % TAGS) + "/items" + n + "/{itemId}:\n"
            + "    parameters:\n      - {name: itemId, in: path, required: true, schema: {type: string}}\n";
        for (int m = 0; m < 4 && p * 4 + m < operations; ++m) {
            // The single quotes belong to the value: without them YAML would read the hash sign
            // after a space as the start of a comment. Numbers wrap at 200, so with 1,000
            // operations each model is the subject of five.
            std::string model = "'#/components/schemas/Model" + std::to_string((p * 4 + m) % SCHEMAS) + "'";
            text += std::string("    ") + methods[m] + ":\n      summary: Operation " + n + " " + methods[m] + "\n"
                + "      operationId: op" + n + "_" + methods[m] + "\n      description: " + prose + "\n"
                + "      tags: [Area " + std::to_string(p % TAGS) + "]\n"
                + "      parameters:\n        - {$ref: '#/components/parameters/Page'}\n"
                + "        - {$ref: '#/components/parameters/Trace'}\n"
                + "        - {name: filter, in: query, description: '" + prose + "', schema: {type: string, enum: [all, mine]}}\n";
            // Only post and put carry a body; get and delete go without.
            if (m == 1 || m == 2)
                text += "      requestBody:\n        required: true\n        content:\n"
                        "          application/json:\n            schema: {$ref: "
                    + model + "}\n";
            // Delete replaces the document's bearer requirement with the API key, so both schemes
            // are in use.
            if (m == 3)
                text += "      security: [{key: []}]\n";
            text += "      responses:\n"
                    "        '200':\n          description: "
                + prose + "\n          content:\n            application/json:\n              schema: {$ref: " + model
                + "}\n";
            // The error schema is spelled out in full for each status instead of being shared by
            // reference, which adds much of the document's bulk. The status is quoted as a key, to
            // be a string, but left bare as the example of an integer.
            for (const char* status : { "400", "401", "403", "404", "409", "500" })
                text += std::string("        '") + status + "':\n          description: " + prose
                    + "\n          content:\n            application/json:\n              schema:\n"
                      "                type: object\n                properties:\n"
                      "                  code: {type: integer, example: "
                    + status + "}\n                  message: {type: string}\n"
                               "                  details: {type: array, items: {type: string}}\n";
        }
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(out, std::ios::binary) << text;
    return out;
}

// Sixty schemas of ten properties each: every schema on one level refers to all ten on the next,
// so the file stays small while the number of routes through it grows tenfold per level.
fs::path reference_graph_document()
{
    fs::path out = scratch().base() / "reference-graph.json";
    if (fs::exists(out))
        return out;
    constexpr int WIDTH = 10;
    constexpr int LEVELS = 6;
    std::string schemas;
    for (int level = 0; level < LEVELS; ++level) {
        for (int i = 0; i < WIDTH; ++i) {
            std::string properties;
            for (int j = 0; j < WIDTH; ++j) {
                properties += std::string(j ? "," : "") + "\"p" + std::to_string(j) + "\":";
                // Levels 0 to 4 refer onward and level 5 holds plain strings, which ends the
                // graph. From one S0 schema that makes 10 to the power of 6 string values.
                properties += level + 1 < LEVELS
                    ? "{\"$ref\":\"#/components/schemas/S" + std::to_string(level + 1) + "_" + std::to_string(j) + "\"}"
                    : std::string("{\"type\":\"string\"}");
            }
            schemas += std::string(schemas.empty() ? "" : ",") + "\"S" + std::to_string(level) + "_" + std::to_string(i)
                + "\":{\"type\":\"object\",\"properties\":{" + properties + "}}";
        }
    }
    std::string paths;
    // Each of the ten paths starts from a different top schema, S0_0 to S0_9, yet all of them
    // reach the same schemas from level 1 down.
    for (int p = 0; p < 10; ++p)
        paths += std::string(p ? "," : "") + "\"/graph" + std::to_string(p)
            + "\":{\"post\":{\"requestBody\":{\"content\":{\"application/json\":{\"schema\":{\"$ref\":\"#/components/schemas/S0_"
            + std::to_string(p) + "\"}}}}}}";
    std::ofstream(out, std::ios::binary) << "{\"openapi\":\"3.0.0\",\"info\":{\"title\":\"Graph\"},\"servers\":[{\"url\":"
                                            "\"https://graph.test\"}],\"components\":{\"schemas\":{"
                                         << schemas << "}},\"paths\":{" << paths << "}}";
    return out;
}

// The second field of statm is the resident size, counted in pages, hence the multiplication by
// the page size. If the file can't be read, the result is 0.
size_t current_rss_bytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// This is the high-water mark of the process's whole life and never goes down. Linux reports it in
// kilobytes.
size_t peak_rss_bytes()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

// The caller's document is already on disk when this starts, because it is built while the
// argument is evaluated; generating it is therefore not timed.
void import_into_fresh_folders(benchmark::State& state, const fs::path& file)
{
    NoSecrets secrets;
    int run = 0;
    uint64_t requests = 0;
    size_t rss_before = current_rss_bytes();
    for (auto _ : state) {
        // A new number per iteration gives each import a target of its own. Numbering restarts at
        // 0 on every call, which works because finished targets are deleted below.
        fs::path target = scratch().base() / "workspace" / (file.stem().string() + "-" + std::to_string(run++));
        auto outcome = quoll::importer::import_file({ scratch().base() / "workspace", target, file.string() }, {}, secrets);
        if (!outcome) {
            state.SkipWithError(outcome.error().message().c_str());
            return;
        }
        requests = outcome->report.requests;
        // Deleting the imported tree is kept off the clock, and doing it each time stops the trees
        // from piling up on disk.
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(target, ignored);
        state.ResumeTiming();
    }
    size_t peak = peak_rss_bytes();
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["document_bytes"] = static_cast<double>(fs::file_size(file));
    // The sizes are unsigned, so a peak at or below the starting value is reported as 0 instead of
    // wrapping round. Growth of 40 MB over a 4 MB document would give 10.
    state.counters["peak_rss_over_document"]
        = peak > rss_before ? static_cast<double>(peak - rss_before) / static_cast<double>(fs::file_size(file)) : 0.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
}

void BM_OpenApiPetstore(benchmark::State& state)
{
    // Argument 0 picks the JSON form and 1 the YAML form.
    import_into_fresh_folders(state, EXAMPLES + (state.range(0) ? "3.0/yaml/petstore.yaml" : "3.0/json/petstore.json"));
}

void BM_OpenApiGenerated(benchmark::State& state)
{
    import_into_fresh_folders(state, generated_document(static_cast<int>(state.range(0))));
}

void BM_OpenApiReferenceGraph(benchmark::State& state)
{
    import_into_fresh_folders(state, reference_graph_document());
}

}

BENCHMARK(BM_OpenApiPetstore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The iteration count is fixed at three rather than chosen by the library.
BENCHMARK(BM_OpenApiGenerated)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenApiReferenceGraph)->Unit(benchmark::kMillisecond);
