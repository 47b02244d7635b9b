// The activity log's two hot paths: the window reads the newest 200 entries
// of a full log (current file at its rotation bound, a rotated file behind
// it), and every agent call appends one line.
#include "agent/agent_log.h"

#include "codec/codec.h"
#include "util/app_identity.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
namespace agent_log = quoll::agent_log;

namespace {

// A private data folder for the life of one benchmark.
class ScratchDataFolder {
public:
    ScratchDataFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "quoll-log-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_root = pattern;
        ::setenv("XDG_DATA_HOME", m_root.c_str(), 1);
        m_app = m_root / std::string(quoll::app_identity::APP_ID);
        fs::create_directories(m_app);
    }
    ~ScratchDataFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    const fs::path& app() const { return m_app; }

private:
    fs::path m_root;
    fs::path m_app;
};

}

// A typical run_request entry: paths, a URL with a query, secrets and a
// write decision, about 400 bytes as a line.
static agent_log::AgentLogEntry typical_entry(uint64_t ts_ms)
{
    auto entry = agent_log::new_entry(agent_log::Transport::App, "claude-desktop", "run_request", agent_log::Outcome::Ok);
    entry.ts_ms = ts_ms;
    entry.path = "accounts/billing/list-invoices.request.yaml";
    entry.method = "GET";
    entry.url = "https://api.example.com/v2/accounts/8f14e45f/invoices?status=open&page=3&per_page=50";
    entry.status = 200;
    entry.duration_ms = 184;
    entry.redacted_vars = 2;
    entry.redacted_auth = true;
    entry.secrets_sent = { "{{apiToken}}", "Bearer token" };
    entry.write_decision = "allowed by setting";
    entry.environment = "staging";
    return entry;
}

// Fills a log file with whole lines up to just under the rotation bound.
static void fill_log(const fs::path& file, uint64_t first_ts)
{
    std::ofstream out(file, std::ios::binary);
    uintmax_t size = 0;
    for (uint64_t ts = first_ts;; ++ts) {
        std::string line = quoll::codec::to_json_compact(typical_entry(ts)) + "\n";
        if (size + line.size() >= agent_log::ROTATE_AT_BYTES)
            break;
        out << line;
        size += line.size();
    }
}

static void BM_TailOfFullLog(benchmark::State& state)
{
    ScratchDataFolder data;
    fill_log(data.app() / std::string(agent_log::ROTATED_LOG_FILE_NAME), 1'000'000);
    fill_log(data.app() / std::string(agent_log::LOG_FILE_NAME), 2'000'000);
    for (auto _ : state) {
        auto entries = agent_log::tail(static_cast<size_t>(state.range(0)));
        benchmark::DoNotOptimize(entries);
    }
    state.counters["log_bytes"] = static_cast<double>(fs::file_size(data.app() / std::string(agent_log::LOG_FILE_NAME)));
}
BENCHMARK(BM_TailOfFullLog)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

static void BM_AppendOneEntry(benchmark::State& state)
{
    ScratchDataFolder data;
    uint64_t ts = 1;
    for (auto _ : state)
        agent_log::record(typical_entry(ts++));
}
BENCHMARK(BM_AppendOneEntry)->Unit(benchmark::kMicrosecond);
