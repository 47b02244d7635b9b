// The WebSocket view in the real program under Xvfb, read through
// WebKitWebDriver: a burst of 100-byte messages from the npm `ws` peer
// (100,000 and 1,000,000, each in a program of its own), with a keystroke
// painted in the message box every 50 ms while it arrives, every kept line
// checked in order, and the web process's memory once the burst is in and
// after the page has been idle a while; and the time from Connect to the painted
// "Connected" line beyond the core's own connect.
#include "page_bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using quoll::test::Peer;
using quoll::test::TempFolder;
using quoll::test::WebDriverSession;
using quoll::test::Xvfb;

namespace {

constexpr int MESSAGE_BYTES = 100;

struct App {
    TempFolder home { "quoll-live-bench" };
    Xvfb display;
    std::unique_ptr<Peer> peer;
    std::unique_ptr<WebDriverSession> session;
    std::string root;
    std::string request;

    App()
    {
        int port = quoll::test::free_port();
        auto log = home.write("ws.log", "");
        peer = std::make_unique<Peer>(std::vector<std::string> { "/usr/bin/node", QUOLL_SOURCE_DIR "/tests/live/peers/ws_server.cjs",
                                          QUOLL_SOURCE_DIR "/tests/peers/node_modules/ws", std::to_string(port), log.string() },
            port);
        session = std::make_unique<WebDriverSession>(display, home.path());
        wait_ready();
        root = (home.path() / "live").string();
        fs::create_directories(root);
        request = run(R"(
            const [root, url] = args;
            const invoke = window.__QUOLL__.invoke;
            await invoke('create_workspace', { root, name: 'Live', seedSample: false });
            const path = await invoke('create_request', { dir: root, name: 'Burst', protocol: 'ws' });
            const request = await invoke('load_request', { path });
            await invoke('save_request', { path, request: { ...request, url } });
            localStorage.setItem('quoll:lastWorkspace', root);
            return path;)",
            { root, peer->url("ws", "127.0.0.1", "/") })
                      .get<std::string>();
        session->navigate("quoll://localhost/");
        wait_ready();
        run(R"(
            const [path] = args;
            const until = async (test) => { for (;;) { const v = test(); if (v) return v; await new Promise((r) => setTimeout(r, 20)); } };
            const row = await until(() => document.querySelector(`[role=treeitem][data-path="${CSS.escape(path)}"]`));
            row.click();
            await until(() => document.querySelector('[data-live-view=ws]'));)",
            { request });
    }

    void wait_ready() { quoll::bench::wait_for_page(*session); }

    nlohmann::json run(const std::string& script, nlohmann::json args = nlohmann::json::array())
    {
        return quoll::bench::run_in_page(*session, script, std::move(args));
    }

    // Kibibytes of proportional memory of the web process that serves this
    // program's page, found by the private home in its environment.
    long web_process_kib()
    {
        std::string marker = "HOME=" + home.path().string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::string name = entry.path().filename();
            if (!std::all_of(name.begin(), name.end(), ::isdigit))
                continue;
            std::ifstream comm(entry.path() / "comm");
            std::string command;
            std::getline(comm, command);
            if (command.find("WebKitWebProces") == std::string::npos)
                continue;
            std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
            std::string environment((std::istreambuf_iterator<char>(environ_file)), std::istreambuf_iterator<char>());
            if (environment.find(marker) == std::string::npos)
                continue;
            std::ifstream rollup(entry.path() / "smaps_rollup");
            for (std::string line; std::getline(rollup, line);)
                if (line.rfind("Pss:", 0) == 0)
                    return std::stol(line.substr(4));
        }
        return -1;
    }
};

App& app()
{
    static App instance;
    return instance;
}

// Connects and has the peer send `count` messages at once; while they
// arrive a character is typed into the message box every 50 ms, each timed
// from the keystroke to its painted frame.
constexpr const char* BURST_START = R"(
    const [count, size] = args;
    const q = (s) => document.querySelector(s);
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const until = async (test) => { for (;;) { const v = test(); if (v) return v; await new Promise((r) => setTimeout(r, 10)); } };
    const status = () => q('[data-live-status]').dataset.liveStatus;
    const main = () => q('[data-action=live-main]');
    if (status() === 'open') { main().click(); await until(() => status() !== 'open'); }
    main().click();
    await until(() => status() === 'open');
    await frame();
    q('[data-action=clear-log]')?.click();
    await frame();
    const box = q('[data-field=ws-message]');
    const type = (text) => { box.value = text; box.dispatchEvent(new Event('input', { bubbles: true })); };
    type(`burst ${count} ${size}`);
    // The button is enabled once the page has taken the typed text.
    await frame();
    q('[data-action=ws-send]').click();
    const burst = { count, delays: [], typed: 0, startedAt: performance.now(), done: false };
    burst.probe = setInterval(() => {
      const started = performance.now();
      type('x'.repeat(++burst.typed % 20 + 1));
      requestAnimationFrame(() => burst.delays.push(performance.now() - started));
    }, 50);
    window.__burst = burst;)";

// Whether the last message is in; once it is, the probe stops.
constexpr const char* BURST_POLL = R"(
    const burst = window.__burst;
    const log = document.querySelector('[data-live-log=ws]');
    const data = [...log.querySelectorAll('.line[data-dir] .data')].pop()?.textContent ?? '';
    if (!data.startsWith(`${burst.count - 1}:`)) return null;
    clearInterval(burst.probe);
    const box = document.querySelector('[data-field=ws-message]');
    box.value = '';
    box.dispatchEvent(new Event('input', { bubbles: true }));
    burst.burstMs = performance.now() - burst.startedAt;
    burst.delays.sort((a, b) => a - b);
    return { burstMs: burst.burstMs, median: burst.delays[Math.floor(burst.delays.length / 2)] ?? -1,
             keystrokes: burst.delays.length, kept: Number(log.dataset.lines), dropped: Number(log.dataset.dropped) };)";

// Reads the kept lines a few pages at a time from `top`: every message line
// must carry the number after the one before it. Answers where to go on
// from, or null at the end.
constexpr const char* BURST_SCAN = R"(
    const [from] = args;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const log = document.querySelector('[data-live-log=ws]');
    const viewport = log.querySelector('.viewport');
    const burst = window.__burst;
    if (from === 0) Object.assign(burst, { seen: new Map(), pages: 0 });
    let top = from;
    for (let page = 0; page < 40; ++page, top += Math.max(1, viewport.clientHeight - 40)) {
      viewport.scrollTop = top;
      viewport.dispatchEvent(new Event('scroll'));
      await frame(); await frame();
      for (const row of log.querySelectorAll('.line[data-dir]')) {
        const match = /^(\d+):/.exec(row.querySelector('.data').textContent);
        if (match) burst.seen.set(Number(row.dataset.index), Number(match[1]));
      }
      if (top >= viewport.scrollHeight) {
        const indexes = [...burst.seen.keys()].sort((a, b) => a - b);
        let ordered = indexes.length > 0 && burst.seen.get(indexes[indexes.length - 1]) === burst.count - 1;
        for (let i = 1; i < indexes.length; ++i)
          if (indexes[i] !== indexes[i - 1] + 1 || burst.seen.get(indexes[i]) !== burst.seen.get(indexes[i - 1]) + 1) ordered = false;
        document.querySelector('[data-action=live-main]').click();
        return { done: true, ordered, messages: indexes.length };
      }
    }
    return { done: false, top };)";

void BM_WebSocketBurst(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // Each burst in a program of its own, so the memory read after it owes
    // nothing to the other.
    App burst;
    nlohmann::json outcome;
    nlohmann::json scan;
    for (auto _ : state) {
        burst.run(BURST_START, { count, MESSAGE_BYTES });
        while ((outcome = burst.run(BURST_POLL)).is_null())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.SetIterationTime(outcome["burstMs"].get<double>() / 1000.0);
    }
    long settled_kib = burst.web_process_kib();
    // Then once the page has been left idle long enough for the engine's
    // timed collections to run and the allocator to give freed pages back:
    // the smallest of ten readings a second apart.
    long kib = settled_kib;
    for (int second = 0; second < 10; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        long now = burst.web_process_kib();
        std::fprintf(stderr, "%d %ld\n", second, now);
        kib = std::min(kib, now);
    }
    for (double top = 0;;) {
        scan = burst.run(BURST_SCAN, { top });
        if (scan["done"].get<bool>())
            break;
        top = scan["top"].get<double>();
    }
    state.counters["keystroke_median_ms"] = outcome["median"].get<double>();
    state.counters["keystrokes"] = outcome["keystrokes"].get<double>();
    state.counters["kept_lines"] = outcome["kept"].get<double>();
    state.counters["kept_messages_in_order"] = scan["ordered"].get<bool>() ? scan["messages"].get<double>() : -1;
    state.counters["web_process_pss_mib_at_end"] = static_cast<double>(settled_kib) / 1024.0;
    state.counters["web_process_pss_mib_idle"] = static_cast<double>(kib) / 1024.0;
}
BENCHMARK(BM_WebSocketBurst)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// From the Connect click to the painted "Connected" line, less the core's own
// connect (ws_connect called straight from the page and answered).
constexpr const char* CONNECT = R"(
    const [url] = args;
    const q = (s) => document.querySelector(s);
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const until = async (test) => { for (;;) { const v = test(); if (v) return v; await new Promise((r) => setTimeout(r, 1)); } };
    const status = () => q('[data-live-status]').dataset.liveStatus;
    const main = () => q('[data-action=live-main]');
    if (status() === 'open') { main().click(); await until(() => status() !== 'open'); }
    q('[data-action=clear-log]')?.click();
    await frame();
    const invoke = window.__QUOLL__.invoke;
    const id = crypto.randomUUID();
    let started = performance.now();
    await invoke('ws_connect', { id, url, headers: [], tls: {} });
    const core = performance.now() - started;
    await invoke('ws_close', { id });
    await frame();
    const log = q('[data-live-log=ws]');
    const painted = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if ([...log.querySelectorAll('.line .data')].some((d) => d.textContent === 'Connected')) {
          observer.disconnect();
          requestAnimationFrame(() => resolve(performance.now()));
        }
      });
      observer.observe(log, { childList: true, subtree: true, characterData: true });
    });
    started = performance.now();
    main().click();
    const view = (await painted) - started;
    return { core, view };)";

void BM_ConnectToOpen(benchmark::State& state)
{
    std::string url = app().peer->url("ws", "127.0.0.1", "/");
    std::vector<double> overheads;
    std::vector<double> cores;
    for (auto _ : state) {
        auto times = app().run(CONNECT, { url });
        double view = times["view"].get<double>();
        double core = times["core"].get<double>();
        state.SetIterationTime(view / 1000.0);
        overheads.push_back(view - core);
        cores.push_back(core);
    }
    std::sort(overheads.begin(), overheads.end());
    std::sort(cores.begin(), cores.end());
    state.counters["beyond_core_median_ms"] = overheads[overheads.size() / 2];
    state.counters["core_connect_median_ms"] = cores[cores.size() / 2];
}
BENCHMARK(BM_ConnectToOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

// One call through the page's bridge and back, for a command that does no
// work of its own and for each step a live view takes before it connects.
constexpr const char* ROUND_TRIPS = R"(
    const invoke = window.__QUOLL__.invoke;
    const time = async (call) => {
      const times = [];
      for (let i = 0; i < 31; ++i) { const started = performance.now(); await call(); times.push(performance.now() - started); }
      times.sort((a, b) => a - b);
      return times[15];
    };
    return {
      substitute: await time(() => invoke('substitute_vars', { texts: ['ws://127.0.0.1/'], vars: {} })),
      resolve: await time(() => invoke('resolve_vars', { scopes: [] })),
    };)";

void BM_BridgeRoundTrip(benchmark::State& state)
{
    nlohmann::json times;
    for (auto _ : state)
        times = app().run(ROUND_TRIPS);
    state.counters["substitute_vars_median_ms"] = times["substitute"].get<double>();
    state.counters["resolve_vars_median_ms"] = times["resolve"].get<double>();
}
BENCHMARK(BM_BridgeRoundTrip)->Iterations(1);

}
