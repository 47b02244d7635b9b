// What masking secrets costs when an exchange is stored: building the
// scrubber from a request's secrets (done once per stored record), and one
// pass over a large JSON response body that holds none of them, the common
// case.
#include "model/redaction.h"
#include "util/scrubber.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// A workspace with many secret variables and credentials; far more than a
// typical request carries.
static constexpr size_t SECRET_COUNT = 50;
static constexpr size_t BODY_BYTES = 1024 * 1024;

// Tokens and passwords of 16 to 64 characters with the punctuation that
// makes their escaped and percent-encoded forms differ from them.
static std::vector<std::string> make_secrets()
{
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_/+=!$ ";
    std::mt19937 random(42);
    std::uniform_int_distribution<size_t> length(16, 64);
    std::uniform_int_distribution<size_t> pick(0, ALPHABET.size() - 1);
    std::vector<std::string> secrets;
    for (size_t i = 0; i < SECRET_COUNT; ++i) {
        std::string secret = "sk-";
        for (size_t n = length(random); n > 0; --n)
            secret += ALPHABET[pick(random)];
        secrets.push_back(std::move(secret));
    }
    return secrets;
}

// An API's list answer: objects with identifiers, names, numbers, flags and
// nested arrays, about 1 MiB of compact JSON.
static std::string make_json_body()
{
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> number(0, 999999);
    std::string body = "{\"items\":[";
    for (size_t i = 0; body.size() < BODY_BYTES; ++i) {
        if (i > 0)
            body += ',';
        body += "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(number(random))
            + "\",\"price\":" + std::to_string(number(random)) + ".25,\"active\":true,\"tags\":[\"red\",\"blue\"],"
            + "\"url\":\"https://api.h.test/v1/items/" + std::to_string(i) + "?page=2\"}";
    }
    body += "]}";
    return body;
}

static void build_scrubber_50_secrets(benchmark::State& state)
{
    const std::vector<std::string> secrets = make_secrets();
    for (auto _ : state) {
        quoll::scrub::Scrubber scrubber(secrets);
        benchmark::DoNotOptimize(scrubber);
    }
}
BENCHMARK(build_scrubber_50_secrets)->Unit(benchmark::kMicrosecond);

// The scrubber the history and examples are masked with, URL forms included.
static void build_redaction_scrubber_50_secrets(benchmark::State& state)
{
    const std::vector<std::string> secrets = make_secrets();
    for (auto _ : state) {
        quoll::scrub::Scrubber scrubber = quoll::model::redaction_scrubber(secrets);
        benchmark::DoNotOptimize(scrubber);
    }
}
BENCHMARK(build_redaction_scrubber_50_secrets)->Unit(benchmark::kMicrosecond);

template <class MakeScrubber>
static void apply_to_body(benchmark::State& state, MakeScrubber make_scrubber)
{
    const quoll::scrub::Scrubber scrubber = make_scrubber(make_secrets());
    const std::string body = make_json_body();
    if (scrubber.apply(body) != body) {
        state.SkipWithError("the body holds a secret; the benchmark is for the case without hits");
        return;
    }
    for (auto _ : state) {
        std::string out = scrubber.apply(body);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

static void apply_1mib_json_no_hits(benchmark::State& state)
{
    apply_to_body(state, [](const std::vector<std::string>& secrets) { return quoll::scrub::Scrubber(secrets); });
}
BENCHMARK(apply_1mib_json_no_hits)->Unit(benchmark::kMicrosecond);

static void apply_1mib_json_no_hits_redaction_scrubber(benchmark::State& state)
{
    apply_to_body(state, [](const std::vector<std::string>& secrets) { return quoll::model::redaction_scrubber(secrets); });
}
BENCHMARK(apply_1mib_json_no_hits_redaction_scrubber)->Unit(benchmark::kMicrosecond);
