// The import dialog and the folder runner in the real program under Xvfb,
// timed by the page's own clock through WebKitWebDriver:
// - runner overhead: a folder of 1,000 requests to a loopback httpbin, no
//   delay; the page's own cost per item is the run's wall time minus the
//   time spent waiting on the core's execute calls, divided by the items;
//   once with the window left alone, once while someone types into the tree
//   filter at a fast typist's pace, each keystroke timed to the frame that
//   shows it;
// - a 5,000-operation OpenAPI document imported through the dialog, from
//   "Import" to the results shown, against the same document imported by
//   the command alone; the longest gap between frames while it runs.
#include "page_bench_support.h"

#include "engine/peer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using quoll::test::TempFolder;
using quoll::test::WebDriverSession;
using quoll::test::Xvfb;

namespace {

constexpr int RUN_REQUESTS = 1000;
// A fast typist's pace, kept up for the whole run: about eight keys a second.
constexpr int TYPING_INTERVAL_MS = 125;
constexpr int OPENAPI_OPERATIONS = 5000;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double largest(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

struct App {
    TempFolder home { "quoll-import-runner-bench" };
    Xvfb display;
    std::unique_ptr<WebDriverSession> session;
    quoll::test::Peer httpbin = quoll::test::start_httpbin();

    App()
    {
        session = std::make_unique<WebDriverSession>(display, home.path());
        wait_ready();
    }

    void wait_ready() { quoll::bench::wait_for_page(*session); }

    nlohmann::json run(const std::string& script, nlohmann::json args = nlohmann::json::array())
    {
        return quoll::bench::run_in_page(*session, script, std::move(args));
    }

    void open(const std::string& root)
    {
        run("localStorage.setItem('quoll:lastWorkspace', args[0]);", { root });
        session->navigate("quoll://localhost/");
        wait_ready();
        run("const end = Date.now() + 60000;"
            "while (!document.querySelector('[role=tree]') && Date.now() < end) await new Promise((r) => setTimeout(r, 20));");
    }

    std::string make_root(const std::string& name)
    {
        auto root = home.path() / name;
        fs::remove_all(root);
        fs::create_directories(root);
        run("await window.__QUOLL__.invoke('create_workspace', { root: args[0], name: args[1], seedSample: false });",
            { root.string(), name });
        return root.string();
    }
};

App& app()
{
    static App instance;
    return instance;
}

// Opens the runner on folder `path`, runs it, and, when `keyMs` is above 0,
// types into the tree filter every `keyMs` while it goes, timing each key
// from its input to the end of the frame that draws it (a message posted
// from that frame's animation callback arrives once the frame is painted).
constexpr const char* RUN_FOLDER = R"(
    const [path, keyMs] = args;
    const q = (s) => document.querySelector(s);
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const painted = () => new Promise((r) => requestAnimationFrame(() => {
      const channel = new MessageChannel(); channel.port1.onmessage = () => r(); channel.port2.postMessage(null); }));
    const wait = async (test) => { const end = Date.now() + 600000; while (!test()) { if (Date.now() > end) throw new Error('timed out'); await new Promise((r) => setTimeout(r, 10)); } };
    if (!q('.filter input')) { window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true })); await frame(); }
    const filter = q('.filter input');
    const row = q(`[role=treeitem][data-path="${CSS.escape(path)}"]`);
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 40 }));
    await frame();
    [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.trim() === 'Run folder').click();
    await wait(() => q('[data-modal=runner]'));
    const dialog = q('[data-modal=runner]');
    const delay = dialog.querySelector('[data-field=run-delay]');
    delay.value = '0'; delay.dispatchEvent(new Event('input', { bubbles: true }));
    const iterations = dialog.querySelector('[data-field=run-iterations]');
    iterations.value = '1'; iterations.dispatchEvent(new Event('input', { bubbles: true }));
    await frame();
    performance.clearMeasures('folder-run');
    [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Run').click();
    const keys = (window.__runKeys = []);
    const texts = ['b', 'bu', 'bul', 'bulk', 'x'];
    window.__runDone = false;
    (async () => {
    for (let i = 0; performance.getEntriesByName('folder-run').length === 0; ++i) {
      await new Promise((r) => setTimeout(r, keyMs || 50));
      if (!keyMs) continue;
      const started = performance.now();
      filter.value = texts[i % texts.length];
      filter.dispatchEvent(new Event('input', { bubbles: true }));
      await painted();
      keys.push(performance.now() - started);
    }
    window.__runDone = true;
    })();)";

// Waits for the run that RUN_FOLDER started, a slice at a time; answers
// [wall ms, execute ms, items, ms waiting for requests loaded and resolved,
// keystroke times].
constexpr const char* RUN_RESULT = R"(
    const q = (s) => document.querySelector(s);
    const end = Date.now() + 60000;
    while (!window.__runDone && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    if (!window.__runDone) return null;
    const dialog = q('[data-modal=runner]');
    const filter = q('.filter input');
    const keys = window.__runKeys;
    const measure = performance.getEntriesByName('folder-run')[0];
    [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Close').click();
    filter.value = ''; filter.dispatchEvent(new Event('input', { bubbles: true }));
    const { executeMs, items, prepareMs = 0 } = measure.detail;
    return [measure.duration, executeMs, items, prepareMs, keys];)";

void BM_RunnerOverhead(benchmark::State& state)
{
    auto& a = app();
    static std::string folder;
    static std::string root;
    if (root.empty()) {
        root = a.make_root("runner");
        folder = a.run("return await window.__QUOLL__.invoke('create_folder', { parent: args[0], name: 'Bulk' });", { root })
                     .get<std::string>();
        // In slices, each well inside the driver's limit for one script.
        for (int first = 0; first < RUN_REQUESTS; first += 100)
            a.run(R"(
                const [dir, url, first] = args;
                const invoke = window.__QUOLL__.invoke;
                await Promise.all(Array.from({ length: 100 }, async (_, j) => {
                  const path = await invoke('create_request', { dir, name: 'Request ' + (first + j), protocol: 'http' });
                  const request = await invoke('load_request', { path });
                  await invoke('save_request', { path, request: { ...request, url } });
                }));)",
                { folder, a.httpbin.url("http", "127.0.0.1", "/get"), first });
    }
    a.open(root);
    std::vector<double> per_item;
    std::vector<double> prepare_waits;
    std::vector<double> keys;
    for (auto _ : state) {
        a.run(RUN_FOLDER, { folder, state.range(0) });
        nlohmann::json measured;
        while ((measured = a.run(RUN_RESULT)).is_null()) {
        }
        double wall = measured[0].get<double>();
        double execute = measured[1].get<double>();
        double items = std::max(1.0, measured[2].get<double>());
        per_item.push_back((wall - execute) / items);
        prepare_waits.push_back(measured[3].get<double>() / items);
        for (const auto& key : measured[4])
            keys.push_back(key.get<double>());
        state.SetIterationTime(wall / 1000.0);
    }
    state.counters["overhead_ms_per_item_median"] = median(per_item);
    // The part of the overhead spent waiting for the next request to be
    // loaded and resolved by the core.
    state.counters["prepare_wait_ms_per_item_median"] = median(prepare_waits);
    if (state.range(0) > 0) {
        state.counters["keystroke_to_paint_median_ms"] = median(keys);
        state.counters["keystroke_to_paint_max_ms"] = largest(keys);
    }
}
BENCHMARK(BM_RunnerOverhead)
    ->ArgName("key_interval_ms")
    ->Arg(0)
    ->Arg(TYPING_INTERVAL_MS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

std::string openapi_document(int operations)
{
    nlohmann::json paths = nlohmann::json::object();
    for (int i = 0; i < operations; ++i) {
        nlohmann::json operation { { "summary", "Operation " + std::to_string(i) },
            { "tags", { "group" + std::to_string(i % 50) } },
            { "parameters", { { { "name", "limit" }, { "in", "query" }, { "schema", { { "type", "integer" } } } } } },
            { "responses", { { "200", { { "description", "ok" } } } } } };
        paths["/items" + std::to_string(i)] = { { "get", operation } };
    }
    nlohmann::json document { { "openapi", "3.0.0" }, { "info", { { "title", "Big API" }, { "version", "1" } } },
        { "servers", { { { "url", "http://127.0.0.1:9" } } } }, { "paths", paths } };
    return document.dump();
}

const std::string& openapi_file()
{
    static std::string path = [] {
        auto file = app().home.path() / "big-openapi.json";
        std::ofstream(file) << openapi_document(OPENAPI_OPERATIONS);
        return file.string();
    }();
    return path;
}

// The command alone, from the page: the core's own import time with the
// bridge around it.
void BM_ImportOpenApiCommand(benchmark::State& state)
{
    auto& a = app();
    int round = 0;
    for (auto _ : state) {
        auto root = a.make_root("command-" + std::to_string(round++));
        a.open(root);
        double ms = a.run(R"(
            const started = performance.now();
            await window.__QUOLL__.invoke('import_file_auto', { workspaceRoot: args[0], targetDir: args[0], filePath: args[1] });
            return performance.now() - started;)",
                         { root, openapi_file() })
                        .get<double>();
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_ImportOpenApiCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Through the dialog: from the Import button to the results shown, with
// the longest frame gap and the progress updates seen on the way.
void BM_ImportOpenApiDialog(benchmark::State& state)
{
    auto& a = app();
    int round = 0;
    std::vector<double> gaps;
    std::vector<double> updates;
    for (auto _ : state) {
        auto root = a.make_root("dialog-" + std::to_string(round++));
        a.open(root);
        auto measured = a.run(R"(
            const q = (s) => document.querySelector(s);
            const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
            q('[aria-label="Collections menu"]').click();
            await frame();
            [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.trim() === 'Import…').click();
            await frame();
            const box = q('[data-modal=import]');
            const field = box.querySelector('[data-field=import-path]');
            field.value = args[0]; field.dispatchEvent(new Event('input', { bubbles: true }));
            await frame();
            field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
            await frame();
            [...box.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Next').click();
            await frame();
            let last = performance.now();
            let gap = 0;
            let seen = new Set();
            let done = false;
            const watch = () => { if (done) return; const now = performance.now(); gap = Math.max(gap, now - last); last = now;
              const text = box.querySelector('[data-import-progress] p')?.textContent; if (text) seen.add(text); requestAnimationFrame(watch); };
            const started = performance.now();
            [...box.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Import').click();
            requestAnimationFrame(watch);
            while (!box.querySelector('[data-import-results]')) await new Promise((r) => setTimeout(r, 5));
            const ms = performance.now() - started;
            done = true;
            [...box.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Done').click();
            return [ms, gap, seen.size];)",
            { openapi_file() });
        state.SetIterationTime(measured[0].get<double>() / 1000.0);
        gaps.push_back(measured[1].get<double>());
        updates.push_back(measured[2].get<double>());
    }
    state.counters["longest_frame_gap_ms_median"] = median(gaps);
    state.counters["progress_texts_seen_median"] = median(updates);
}
BENCHMARK(BM_ImportOpenApiDialog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}
