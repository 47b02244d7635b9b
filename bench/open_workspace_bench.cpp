// What opening a workspace costs at 1k, 5k and 20k saved requests, at 1, 2 and
// 8 threads of the scan's pool:
// - cold: nothing cached, in memory or on disk (the first opening ever);
// - cache file: a new process whose cache file is current;
// - reopen: the same workspace again in the same process, nothing changed;
// - touched: one request file has a new modification time (one read, one save);
// - reopen with the answer: a reopening and the tree written as the JSON text
//   the window receives (what the open command hands back);
// - shapes: cold and cache-file openings of 10,000 requests laid out four ways
//   (112 folders of about 90, 4 folders of 2,500, 10 chains of 50 nested
//   folders of 20, one flat folder of 10,000), on every thread of the
//   machine, with the CPU time of the whole process beside the wall time: a
//   pool whose idle threads spin shows as CPU far above the wall time.
//
// Each cold or cache-file opening goes through a fresh symbolic link to the
// same generated tree: a root path the process has never seen, so the
// in-memory cache and the per-root counts start empty for it without
// generating the tree again.
#include "codec/codec.h"
#include "store/scan/open_workspace.h"
#include "store/scan/scan_cache_file.h"
#include "util/work_pool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Requests per leaf folder, and leaf folders per top-level folder: a tree of
// the shape users build, a few levels deep with tens of requests a folder.
static constexpr int REQUESTS_PER_FOLDER = 25;
static constexpr int SUBFOLDERS = 4;

static std::string request_text(int index)
{
    std::string n = std::to_string(index);
    return "id: 6f1c2a4e-0000-4000-8000-" + std::string(12 - std::min<size_t>(12, n.size()), '0') + n + "\n"
        "name: Request " + n + "\n"
        "protocol: http\n"
        "method: POST\n"
        "url: '{{baseUrl}}/v1/items/" + n + "?expand=true'\n"
        "headers:\n"
        "- key: Accept\n  value: application/json\n  enabled: true\n"
        "- key: X-Trace\n  value: bench-" + n + "\n  enabled: true\n"
        "query: []\n"
        "body:\n  kind: raw\n  content: '{\"item\": " + n + ", \"note\": \"a body of a typical size\"}'\n  contentType: application/json\n"
        "variables:\n- key: token\n  value: ''\n  secret: true\n  reference: 0b7e0d4a-1111-4222-8333-" + std::string(12 - std::min<size_t>(12, n.size()), '0') + n + "\n"
        "auth:\n  type: bearer\n  token: '{{token}}'\n"
        "preScript: ''\npostScript: ''\n";
}

static constexpr int SHAPE_REQUESTS = 10'000;

// The folder, relative to the root, of request `i` in a shape.
static fs::path shape_folder(int kind, int i)
{
    switch (kind) {
    case 0: // many small folders
        return "folder-" + std::to_string(i % 112);
    case 1: // few huge folders
        return "folder-" + std::to_string(i % 4);
    case 2: { // 10 chains of 50 nested folders, 20 requests in each
        constexpr int PER_LEVEL = 20;
        constexpr int LEVELS = 50;
        fs::path folder = "chain-" + std::to_string(i / (PER_LEVEL * LEVELS));
        for (int level = 0; level <= i / PER_LEVEL % LEVELS; ++level)
            folder /= "level-" + std::to_string(level);
        return folder;
    }
    default: // one flat folder
        return {};
    }
}

class BenchWorkspaces {
public:
    BenchWorkspaces()
    {
        std::string pattern = (fs::temp_directory_path() / "quoll-open-bench-XXXXXX").string();
        m_base = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", (m_base / "data").c_str(), 1);
    }
    ~BenchWorkspaces()
    {
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }

    // The generated tree of `requests` requests, made on first use.
    const fs::path& tree(int requests)
    {
        auto found = m_trees.find(requests);
        if (found != m_trees.end())
            return found->second;
        fs::path root = m_base / ("tree-" + std::to_string(requests));
        fs::create_directories(root);
        std::ofstream(root / "quoll.workspace.yaml") << "name: Bench\nglobals:\n- key: baseUrl\n  value: https://api.example.test\n";
        std::ofstream(root / "settings.yaml") << "headers:\n- key: User-Agent\n  value: bench\n";
        fs::create_directories(root / ".env");
        std::ofstream(root / ".env" / "dev.env.yaml") << "id: e1\nname: Dev\nvariables:\n- key: baseUrl\n  value: https://dev.example.test\n";
        for (int i = 0; i < requests; ++i) {
            int leaf = i / REQUESTS_PER_FOLDER;
            fs::path folder = root / ("area-" + std::to_string(leaf / SUBFOLDERS)) / ("group-" + std::to_string(leaf % SUBFOLDERS));
            if (i % REQUESTS_PER_FOLDER == 0) {
                fs::create_directories(folder);
                std::ofstream(folder / ".order.yaml") << "- r" << i + 3 << "\n- r" << i + 1 << "\n";
                std::ofstream(folder / "settings.yaml") << "timeoutMs: 5000\n";
            }
            std::ofstream(folder / ("r" + std::to_string(i) + ".request.yaml")) << request_text(i);
        }
        return m_trees.emplace(requests, root).first->second;
    }

    // A root path never opened before that leads to the same tree.
    fs::path fresh_alias(int requests)
    {
        fs::path alias = m_base / ("alias-" + std::to_string(m_aliases++));
        fs::create_directory_symlink(tree(requests), alias);
        return alias;
    }

    // The 10,000 requests of a shape, made on first use.
    const fs::path& shape(int kind)
    {
        auto found = m_shapes.find(kind);
        if (found != m_shapes.end())
            return found->second;
        fs::path root = m_base / ("shape-" + std::to_string(kind));
        fs::create_directories(root);
        std::ofstream(root / "quoll.workspace.yaml") << "name: Shape\n";
        for (int i = 0; i < SHAPE_REQUESTS; ++i) {
            fs::path inside = shape_folder(kind, i);
            fs::path folder = inside.empty() ? root : root / inside;
            fs::create_directories(folder);
            std::ofstream(folder / ("r" + std::to_string(i) + ".request.yaml")) << request_text(i);
        }
        return m_shapes.emplace(kind, root).first->second;
    }

    fs::path fresh_shape_alias(int kind)
    {
        fs::path alias = m_base / ("alias-" + std::to_string(m_aliases++));
        fs::create_directory_symlink(shape(kind), alias);
        return alias;
    }


private:
    fs::path m_base;
    std::map<int, fs::path> m_trees;
    std::map<int, fs::path> m_shapes;
    int m_aliases = 0;
};

static BenchWorkspaces& workspaces()
{
    static BenchWorkspaces instance;
    return instance;
}

static void open_or_fail(benchmark::State& state, const fs::path& root)
{
    auto workspace = quoll::store::open_workspace(root);
    if (!workspace) {
        state.SkipWithError(workspace.error().message().c_str());
        return;
    }
    benchmark::DoNotOptimize(workspace->nodes.data());
}

// Opens until the in-memory cache holds this workspace alone: an opening that
// finds the cache overgrown by earlier benchmarks empties it and reads every
// file once more, which is the cold case, not the one measured here.
static void settle(benchmark::State& state, const fs::path& root)
{
    open_or_fail(state, root);
    open_or_fail(state, root);
}

static std::string read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

static void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Opens a root never opened before (nothing cached for it) each iteration.
template <class FreshRoot>
static void open_cold(benchmark::State& state, FreshRoot fresh_root)
{
    for (auto _ : state) {
        state.PauseTiming();
        fs::path root = fresh_root();
        state.ResumeTiming();
        open_or_fail(state, root);
    }
}

// Opens a root never opened before whose cache file a previous process left,
// current for its tree, each iteration.
template <class FreshRoot>
static void open_with_cache_file(benchmark::State& state, FreshRoot fresh_root)
{
    fs::path source = fresh_root();
    open_or_fail(state, source);
    std::string saved = read_whole(*quoll::scan_cache::cache_path(source));
    for (auto _ : state) {
        state.PauseTiming();
        fs::path root = fresh_root();
        std::string text = saved;
        replace_all(text, "\"" + source.string() + "\"", "\"" + root.string() + "\"");
        replace_all(text, "\"" + source.string() + "/", "\"" + root.string() + "/");
        std::ofstream(*quoll::scan_cache::cache_path(root), std::ios::binary) << text;
        state.ResumeTiming();
        open_or_fail(state, root);
    }
}

static void BM_OpenCold(benchmark::State& state)
{
    int requests = static_cast<int>(state.range(0));
    quoll::util::ParallelismLimit threads(static_cast<size_t>(state.range(1)));
    workspaces().tree(requests);
    open_cold(state, [&] { return workspaces().fresh_alias(requests); });
}

static void BM_OpenWithCacheFile(benchmark::State& state)
{
    int requests = static_cast<int>(state.range(0));
    quoll::util::ParallelismLimit threads(static_cast<size_t>(state.range(1)));
    open_with_cache_file(state, [&] { return workspaces().fresh_alias(requests); });
}

static void BM_Reopen(benchmark::State& state)
{
    int requests = static_cast<int>(state.range(0));
    quoll::util::ParallelismLimit threads(static_cast<size_t>(state.range(1)));
    fs::path root = workspaces().fresh_alias(requests);
    settle(state, root);
    for (auto _ : state)
        open_or_fail(state, root);
}

static void BM_OpenOneTouched(benchmark::State& state)
{
    int requests = static_cast<int>(state.range(0));
    quoll::util::ParallelismLimit threads(static_cast<size_t>(state.range(1)));
    fs::path root = workspaces().fresh_alias(requests);
    settle(state, root);
    fs::path touched = root / "area-0" / "group-0" / "r0.request.yaml";
    int64_t seconds = 1'600'000'000;
    for (auto _ : state) {
        state.PauseTiming();
        timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
        ++seconds;
        ::utimensat(AT_FDCWD, touched.c_str(), times, 0);
        state.ResumeTiming();
        open_or_fail(state, root);
    }
}

static void BM_ReopenWithAnswer(benchmark::State& state)
{
    int requests = static_cast<int>(state.range(0));
    quoll::util::ParallelismLimit threads(static_cast<size_t>(state.range(1)));
    fs::path root = workspaces().fresh_alias(requests);
    settle(state, root);
    size_t bytes = 0;
    for (auto _ : state) {
        auto workspace = quoll::store::open_workspace(root);
        if (!workspace)
            return state.SkipWithError(workspace.error().message().c_str());
        auto answer = quoll::codec::to_json_compact(*workspace);
        bytes = answer.size();
        benchmark::DoNotOptimize(answer.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

static void sizes_and_threads(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({ "requests", "threads" })->ArgsProduct({ { 1000, 5000, 20000 }, { 1, 2, 8 } });
    bench->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_OpenCold)->Apply(sizes_and_threads);
BENCHMARK(BM_OpenWithCacheFile)->Apply(sizes_and_threads);
BENCHMARK(BM_Reopen)->Apply(sizes_and_threads);
BENCHMARK(BM_OpenOneTouched)->Apply(sizes_and_threads);
BENCHMARK(BM_ReopenWithAnswer)->Apply(sizes_and_threads);

static void BM_ShapeCold(benchmark::State& state)
{
    int kind = static_cast<int>(state.range(0));
    workspaces().shape(kind);
    open_cold(state, [&] { return workspaces().fresh_shape_alias(kind); });
}

static void BM_ShapeWithCacheFile(benchmark::State& state)
{
    int kind = static_cast<int>(state.range(0));
    open_with_cache_file(state, [&] { return workspaces().fresh_shape_alias(kind); });
}

static void shapes(benchmark::internal::Benchmark* bench)
{
    // 0: 112 folders, 1: 4 folders, 2: 10 deep chains, 3: one flat folder.
    bench->ArgNames({ "shape" })->DenseRange(0, 3);
    bench->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK(BM_ShapeCold)->Apply(shapes);
BENCHMARK(BM_ShapeWithCacheFile)->Apply(shapes);
