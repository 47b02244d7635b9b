// What reading a large repository's status costs once git has written it:
// splitting 100,000 porcelain v2 records and turning them into entries. Git's
// own time is not part of it.
#include "vcs/status_internal.h"

#include <benchmark/benchmark.h>

#include <string>

static constexpr size_t RECORD_COUNT = 100'000;

// The mix a busy workspace shows: mostly modified and untracked request
// files in nested folders, some renames (each followed by its old path),
// a few conflicts, under the usual branch headers.
static std::string make_status_output()
{
    const std::string hash(40, 'a');
    std::string out = "# branch.oid " + hash + '\0' + "# branch.head main" + '\0' + "# branch.upstream origin/main" + '\0'
        + "# branch.ab +12 -3" + '\0';
    for (size_t i = 0; i < RECORD_COUNT; ++i) {
        std::string path = "collections/team " + std::to_string(i % 97) + "/folder/request " + std::to_string(i) + ".request.yaml";
        switch (i % 10) {
        case 0:
            out += "2 R. N... 100644 100644 100644 " + hash + " " + hash + " R100 " + path + '\0' + "old/" + path + '\0';
            break;
        case 1:
            out += "u UU N... 100644 100644 100644 100644 " + hash + " " + hash + " " + hash + " " + path + '\0';
            break;
        case 2:
        case 3:
        case 4:
            out += "? " + path + '\0';
            break;
        default:
            out += "1 .M N... 100644 100644 100644 " + hash + " " + hash + " " + path + '\0';
            break;
        }
    }
    return out;
}

static void BM_ParsePorcelainStatus(benchmark::State& state)
{
    const std::string output = make_status_output();
    for (auto _ : state) {
        auto status = quoll::git::parse_status(output);
        benchmark::DoNotOptimize(status);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * RECORD_COUNT));
}
BENCHMARK(BM_ParsePorcelainStatus)->Unit(benchmark::kMillisecond);
