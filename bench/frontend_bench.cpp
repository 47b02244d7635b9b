// The front end in the real program under Xvfb, timed by the page's own
// clock and read through WebKitWebDriver: a 5,000-request workspace opened
// to a painted tree (cold, then with the scan cache warm), a keystroke in
// the tree filter and in the palette, a tab switch, a 5 MiB JSON response
// shown pretty, and a request with a 5 MiB JSON body opened to its first
// painted body and scrolled.
#include "page_bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <vector>
#include <memory>

namespace fs = std::filesystem;
using quoll::test::TempFolder;
using quoll::test::WebDriverSession;
using quoll::test::Xvfb;

namespace {

// 50 folders of 100 requests make the 5,000 requests of the workspace.
constexpr int FOLDERS = 50;
constexpr int PER_FOLDER = 100;

// One running program with its own home folder and display. Members are destroyed in reverse
// order, so the session ends before the display it runs on, and the home folder goes last.
struct App {
    TempFolder home { "quoll-frontend-bench" };
    Xvfb display;
    std::unique_ptr<WebDriverSession> session;
    std::string root;

    App()
    {
        start();
        root = (home.path() / "big").string();
        fs::create_directories(root);
        // The two counts are spliced into the script text, while the root travels as an argument
        // and needs no quoting. Requests are created 100 at a time: a folder's calls start
        // together and are awaited before the next folder is made, which gives names such as
        // 'Request 3-42'.
        run(R"(
            const [root] = args;
            const invoke = window.__QUOLL__.invoke;
            await invoke('create_workspace', { root, name: 'Big', seedSample: false });
            for (let f = 0; f < )" + std::to_string(FOLDERS) + R"(; ++f) {
              const dir = await invoke('create_folder', { parent: root, name: 'Folder ' + f });
              const made = [];
              for (let r = 0; r < )" + std::to_string(PER_FOLDER) + R"(; ++r)
                made.push(invoke('create_request', { dir, name: 'Request ' + f + '-' + r, protocol: 'http' }));
              await Promise.all(made);
            })",
            { root });
    }

    void start()
    {
        // The old session is dropped first. Assigning alone would build the new one while the old
        // still ran on the same home folder.
        session.reset();
        session = std::make_unique<WebDriverSession>(display, home.path());
        wait_ready();
    }

    void wait_ready() { quoll::bench::wait_for_page(*session); }

    // Runs a script in the page and returns its result. The script reads its parameters from
    // `args`: a braced list such as { root } becomes a JSON array, which the scripts unpack by
    // position.
    nlohmann::json run(const std::string& script, nlohmann::json args = nlohmann::json::array())
    {
        return quoll::bench::run_in_page(*session, script, std::move(args));
    }

    // Opens the workspace through the page's own boot path, in a new
    // program when `restart`, and answers the page's measure from the open
    // call to the first painted tree frame.
    double open_ms(bool restart = false)
    {
        // Stored before the page loads again, because the page's boot code takes the workspace to
        // open from this key.
        run("localStorage.setItem('quoll:lastWorkspace', args[0]);", { root });
        if (restart)
            start();
        else {
            // Loading the page anew gives it an empty performance timeline, so the measures read
            // below belong to this open and not to an earlier one.
            session->navigate("quoll://localhost/");
            wait_ready();
        }
        // Polls every 20 ms for up to 30 seconds. The polling step does not blur the result,
        // because the page's own measure is returned; -1 means it did not appear. The command's
        // share is parked on `window`, so command_ms() must be called before the next page load
        // clears it.
        return run(R"(
            const end = Date.now() + 30000;
            while (performance.getEntriesByName('workspace-open').length === 0 && Date.now() < end)
              await new Promise((r) => setTimeout(r, 20));
            window.__lastCommandMs = performance.getEntriesByName('workspace-command')[0]?.duration ?? -1;
            return performance.getEntriesByName('workspace-open')[0]?.duration ?? -1;)")
            .get<double>();
    }

    // The share of the last open spent in the open_workspace command.
    double command_ms() { return run("return window.__lastCommandMs ?? -1;").get<double>(); }

    // A cold open: a new program and no scan cache on disk.
    double cold_open_ms()
    {
        // With the stored path no longer naming the big workspace, the boot inside start() does
        // not open it ahead of the measured open and fill the cache again.
        run("localStorage.setItem('quoll:lastWorkspace', '');");
        // The program is stopped before its cache folder is deleted, so it cannot write there
        // during or after the removal.
        session.reset();
        for (const auto& entry : fs::recursive_directory_iterator(home.path() / "data"))
            if (entry.is_directory() && entry.path().filename() == "scan-cache") {
                // The loop must end right after the removal, since the iterator stands on a
                // directory that no longer exists.
                fs::remove_all(entry.path());
                break;
            }
        start();
        // No restart is asked for: start() has just made the new program, and this loads the page
        // once more with the big workspace as the stored one.
        return open_ms();
    }
};

// Started on first use and shared by the benchmarks that call it, so what one of them leaves in
// the workspace or on disk is there for the next. Setting it up costs no reported time, because
// they all set their iteration times by hand.
App& app()
{
    static App instance;
    return instance;
}

void BM_OpenWorkspaceCold(benchmark::State& state)
{
    double command = 0;
    for (auto _ : state) {
        // SetIterationTime takes seconds and the page reports milliseconds. Restarting the program
        // and deleting the cache stay out of the result.
        state.SetIterationTime(app().cold_open_ms() / 1000.0);
        command += app().command_ms();
    }
    // The sum over all opens divided by their number, so the counter is the mean command time of
    // one open.
    state.counters["command_ms"] = benchmark::Counter(command / double(state.iterations()));
}
BENCHMARK(BM_OpenWorkspaceCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// With the scan cache warm: a new program whose cache file is on disk.
void BM_OpenWorkspaceWarm(benchmark::State& state)
{
    // An unmeasured open, so that the cache file exists even when this benchmark is run on its
    // own.
    app().open_ms();
    double command = 0;
    for (auto _ : state) {
        // `true` starts a new program for each open but leaves the disk cache alone, which is the
        // one difference from the cold case that matters here.
        state.SetIterationTime(app().open_ms(true) / 1000.0);
        command += app().command_ms();
    }
    state.counters["command_ms"] = benchmark::Counter(command / double(state.iterations()));
}
BENCHMARK(BM_OpenWorkspaceWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One keystroke: from the input event to the next painted frame.
constexpr const char* KEYSTROKE = R"(
    const [kind, text] = args;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    let input;
    if (kind === 'filter') {
      if (!document.querySelector('.filter input')) {
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true }));
        await frame();
      }
      input = document.querySelector('.filter input');
    } else {
      if (!document.querySelector('.palette .query')) {
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true }));
        await frame(); await frame();
      }
      input = document.querySelector('.palette .query');
    }
    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await frame();
    const started = performance.now();
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    // The page's updates run in microtasks; reading a size lays it out.
    await null; await null; await null;
    void document.body.offsetHeight;
    const laidOut = performance.now() - started;
    await frame();
    return [laidOut, performance.now() - started];)";

// The script opens the chosen box only if it is not open yet, then empties it and waits a frame
// before starting its clock. Each text is therefore timed from an empty query, whatever the
// iteration before it typed. A kind other than "filter" means the palette.
void BM_Keystroke(benchmark::State& state, const char* kind)
{
    app().open_ms();
    // Seven texts over 21 iterations, so each is typed three times. They range from a single
    // letter, through prefixes of the generated names, to "ff", which occurs in no generated
    // folder or request name.
    const char* texts[] = { "r", "re", "req", "request 4", "request 42", "ff", "folder 3" };
    size_t next = 0;
    std::vector<double> frames;
    for (auto _ : state) {
        auto times = app().run(KEYSTROKE, { kind, texts[next++ % std::size(texts)] });
        // The first value, up to the forced layout, is the reported time; the second also includes
        // the wait for the next frame and goes only into the counter.
        state.SetIterationTime(times[0].get<double>() / 1000.0);
        frames.push_back(times[1].get<double>());
    }
    // From the keystroke to the next frame callback, which also waits out
    // the rest of the display's frame interval.
    std::sort(frames.begin(), frames.end());
    // For 21 samples this is index 10, the middle one. The empty case is tested so that frames[0]
    // is not read from an empty vector.
    state.counters["to_frame_median_ms"] = frames.empty() ? 0 : frames[frames.size() / 2];
}
BENCHMARK_CAPTURE(BM_Keystroke, tree_filter, "filter")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(21)->ComputeStatistics("median", [](const std::vector<double>& v) {
        // The library hands this one value per repetition, not one per iteration, so it comes into
        // play when the benchmark is repeated. The input is const and has to be copied to be
        // sorted. For an even count it takes the upper of the two middle values: index 2 of 4.
        auto copy = v;
        std::sort(copy.begin(), copy.end());
        return copy[copy.size() / 2];
    });
// Same settings as the tree filter, so the two boxes can be compared.
BENCHMARK_CAPTURE(BM_Keystroke, palette, "palette")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(21)->ComputeStatistics("median", [](const std::vector<double>& v) {
        auto copy = v;
        std::sort(copy.begin(), copy.end());
        return copy[copy.size() / 2];
    });

// A tab switch: from the click to the next painted frame.
void BM_TabSwitch(benchmark::State& state)
{
    app().open_ms();
    // Closes the palette if it is open, clicks the first folder so that its requests are listed,
    // then clicks the first four requests with a 200 ms pause after each to let its tab open. None
    // of this is timed.
    app().run(R"(
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        document.querySelector('.palette .query')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        const rows = () => [...document.querySelectorAll('[role=treeitem][data-kind=folder]')];
        rows()[0].click(); await frame();
        const requests = [...document.querySelectorAll('[role=treeitem][data-kind=request]')].slice(0, 4);
        for (const r of requests) { r.click(); await new Promise((res) => setTimeout(res, 200)); })");
    int next = 0;
    for (auto _ : state) {
        // The index wraps at the number of tabs. With the four opened above, the 20 iterations
        // click tabs 0, 1, 2, 3 in five rounds, so a click does not land on the tab that is
        // already active. Start and end are read in the page, which leaves the WebDriver round
        // trip out.
        double ms = app().run(R"(
            const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
            const tabs = document.querySelectorAll('[role=tab]');
            const started = performance.now();
            tabs[args[0] % tabs.length].click();
            await frame();
            return performance.now() - started;)",
                             { next++ })
                        .get<double>();
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_TabSwitch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A JSON body of about 5 MiB, served by a static file server on loopback,
// in a small workspace of its own.
constexpr int LARGE_BODY_BYTES = 5 * 1024 * 1024;

// A second program beside App, with its own home, display and file server. On destruction the
// server stops first, then the session and the display, and the home folder that holds the served
// file goes last.
struct ResponseApp {
    TempFolder home { "quoll-response-bench" };
    Xvfb display;
    std::unique_ptr<WebDriverSession> session;
    std::unique_ptr<quoll::test::Peer> server;
    std::string request;

    // Leaves the program with the saved request open and its Send button present, which is the
    // state the benchmark's first click relies on.
    ResponseApp()
    {
        fs::path site = home.path() / "site";
        fs::create_directories(site);
        {
            // The inner block closes the stream, so the whole file is on disk before the server is
            // started.
            std::ofstream out(site / "large.json");
            out << "{\"items\":[";
            size_t written = 11;
            // Stops at the first item that brings the count to 5 * 1024 * 1024 = 5,242,880 bytes,
            // so the file ends up over that by no more than one item and the closing brackets.
            for (int i = 0; written < LARGE_BODY_BYTES; ++i) {
                // Only the first item goes without a leading comma. Item 999, for example, gets
                // price 2.25, since 999 % 997 is 2, and active true because it is odd.
                std::string item = std::string(i ? "," : "") + "{\"id\":" + std::to_string(i)
                    + ",\"name\":\"item " + std::to_string(i) + "\",\"tags\":[\"alpha\",\"beta\"],\"price\":"
                    + std::to_string(i % 997) + ".25,\"active\":" + (i % 2 ? "true" : "false") + "}";
                out << item;
                written += item.size();
            }
            out << "]}";
        }
        int port = quoll::test::free_port();
        server = std::make_unique<quoll::test::Peer>(std::vector<std::string> { "/usr/bin/python3", "-m", "http.server",
                                                         "--bind", "127.0.0.1", "--directory", site.string(), std::to_string(port) },
            port);
        session = std::make_unique<WebDriverSession>(display, home.path());
        // Up to 1200 tries with 50 ms between them, so at least 60 seconds before giving up. The
        // page counts as ready once the window is there and the splash is gone; an answer without
        // "value" reads as null and is tried again.
        for (int attempt = 0; attempt < 1200; ++attempt) {
            auto ready = session->run("return !!document.querySelector('.window') && !document.getElementById('splash');");
            if (ready.value("value", nlohmann::json()) == true)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string root = (home.path() / "ws").string();
        fs::create_directories(root);
        // Creates the request, loads it back and saves it with only the URL replaced, so the other
        // fields keep what the program gave them. The stored keys make the next page load open
        // this workspace with the pretty view on. The returned path later identifies the request's
        // row in the tree.
        request = run(R"(
            const [root, url] = args;
            const invoke = window.__QUOLL__.invoke;
            await invoke('create_workspace', { root, name: 'Large', seedSample: false });
            const path = await invoke('create_request', { dir: root, name: 'Large', protocol: 'http' });
            const request = await invoke('load_request', { path });
            await invoke('save_request', { path, request: { ...request, url } });
            localStorage.setItem('quoll:lastWorkspace', root);
            localStorage.setItem('quoll:responsePretty', '1');
            return path;)",
            { root, "http://127.0.0.1:" + std::to_string(port) + "/large.json" })
                      .get<std::string>();
        // The page has to load again because the stored workspace is picked up at boot.
        session->navigate("quoll://localhost/");
        // `until` tests every 25 ms and has no limit of its own. The path goes through CSS.escape
        // because it is placed inside an attribute selector, where a quote or backslash would
        // break the match.
        run(R"(
            const until = async (test) => { for (;;) { const v = test(); if (v) return v; await new Promise((r) => setTimeout(r, 25)); } };
            const row = await until(() => document.querySelector(`[role=treeitem][data-path="${CSS.escape(args[0])}"]`));
            row.click();
            await until(() => document.querySelector('[data-action=send]'));)",
            { request });
    }

    nlohmann::json run(const std::string& script, nlohmann::json args = nlohmann::json::array())
    {
        return quoll::bench::run_in_page(*session, script, std::move(args));
    }
};

// From the answer's arrival in the page to the first frame painted after
// the pretty body went into the code view.
void BM_LargeJsonShownPretty(benchmark::State& state)
{
    // Local to the function, so this second program and its server run only while this benchmark
    // does. The fixed iteration count below means the library does not call the function again to
    // settle on a count.
    ResponseApp response;
    double to_view = 0;
    for (auto _ : state) {
        // Both marks are cleared before the click; otherwise the loop would find the previous
        // round's 'body-shown' and stop at once. It looks once per animation frame and throws
        // after 60 seconds. `painted` is read before the wait for the history entry, so that wait
        // is not in the result. Mark start times and performance.now() share one clock and can be
        // subtracted.
        auto times = response.run(R"(
            performance.clearMarks('response-arrived');
            performance.clearMarks('body-shown');
            document.querySelector('[data-action=send]').click();
            const end = Date.now() + 60000;
            for (;;) {
              await new Promise((r) => requestAnimationFrame(() => r()));
              if (performance.getEntriesByName('body-shown').length) break;
              if (Date.now() > end) throw new Error('the body was not shown');
            }
            const painted = performance.now();
            const arrived = performance.getEntriesByName('response-arrived')[0].startTime;
            const shown = performance.getEntriesByName('body-shown')[0].startTime;
            const lines = document.querySelector('[data-body-viewer] .cm-content').textContent.length > 0;
            // The history entry is written after the paint; the next send
            // starts once it is.
            while (document.querySelector('[data-response]').dataset.recorded !== 'yes')
              await new Promise((r) => setTimeout(r, 20));
            return [painted - arrived, shown - arrived, lines];)");
        // The third value says whether the code view holds any text, so that a mark set over an
        // empty view is not reported as a time.
        if (!times[2].get<bool>())
            throw std::runtime_error("the body view is empty");
        state.SetIterationTime(times[0].get<double>() / 1000.0);
        // The share from arrival to the mark, a part of the time reported above; what remains is
        // the wait for the frame.
        to_view += times[1].get<double>();
    }
    state.counters["to_view_ms"] = benchmark::Counter(to_view / double(state.iterations()));
    // The target size the file was grown to, not a measured length.
    state.counters["body_bytes"] = LARGE_BODY_BYTES;
}
BENCHMARK(BM_LargeJsonShownPretty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A request whose raw JSON body is about 5 MiB, saved through the store once.
constexpr int REQUEST_BODY_BYTES = 5 * 1024 * 1024;

// The static path makes this create the request once per program run and return the same path
// afterwards, so a repeated benchmark does not add a second large request to the shared workspace.
std::string large_body_request()
{
    static std::string path = [] {
        // `size` tracks the final text exactly. Each item adds 4 for the opening '[\n  ' or the
        // separator ',\n  ', both four characters long, and the starting 2 stands for the closing
        // '\n]'. The text is plain ASCII, so characters equal bytes, and the loop ends with the
        // first item that reaches the target.
        return app().run(R"(
            const [root, bytes] = args;
            const invoke = window.__QUOLL__.invoke;
            const path = await invoke('create_request', { dir: root, name: 'Large body', protocol: 'http' });
            const request = await invoke('load_request', { path });
            const items = [];
            let size = 2;
            for (let i = 0; size < bytes; ++i) {
              const item = JSON.stringify({ id: i, name: 'item ' + i, tags: ['a', 'b', 'c'], nested: { value: i * 3.5, ok: i % 2 === 0 } });
              items.push(item);
              size += item.length + 4;
            }
            const content = '[\n  ' + items.join(',\n  ') + '\n]';
            request.method = 'POST';
            request.body = { kind: 'raw', content, contentType: 'application/json' };
            return await invoke('save_request', { path, request });)",
                     { app().root, REQUEST_BODY_BYTES })
            .get<std::string>();
    }();
    return path;
}

// From the click on the request to the first frame painted with its body in
// the code editor; the counter "scroll_ms" is a jump to the middle of the
// body to the next painted frame.
void BM_LargeJsonBodyFirstPaint(benchmark::State& state)
{
    // Created before the open, so the tree lists it.
    std::string path = large_body_request();
    app().open_ms();
    double scroll = 0;
    for (auto _ : state) {
        // The tree is scrolled in steps of half its visible height until the row is in the
        // document, and only then does the clock start. A frame callback runs before its frame is
        // painted, so two are awaited: by the second, the first frame is out. The scroll is timed
        // in the same way. At the end a middle click closes the tab, so the next iteration opens
        // the request afresh, and 300 ms are left for that to finish.
        auto timing = app().run(R"(
            const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
            const [path] = args;
            document.querySelector('.palette .query')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
            const find = () => document.querySelector(`[role=treeitem][data-path="${CSS.escape(path)}"]`);
            const viewport = document.querySelector('[role=tree]');
            for (let top = 0; !find() && top <= viewport.scrollHeight; top += viewport.clientHeight / 2) {
              viewport.scrollTop = top;
              viewport.dispatchEvent(new Event('scroll'));
              await frame();
            }
            const row = find();
            const started = performance.now();
            row.click();
            const end = Date.now() + 30000;
            while (!document.querySelector('[data-field=raw-body] .cm-line') && Date.now() < end) await new Promise((r) => setTimeout(r, 5));
            await frame(); await frame();
            const painted = performance.now() - started;
            const scroller = document.querySelector('[data-field=raw-body] .cm-scroller');
            const scrollStart = performance.now();
            scroller.scrollTop = scroller.scrollHeight / 2;
            await frame(); await frame();
            const scrolled = performance.now() - scrollStart;
            const tab = document.querySelector('[role=tab][aria-selected=true]');
            tab.dispatchEvent(new MouseEvent('auxclick', { button: 1, bubbles: true }));
            await new Promise((r) => setTimeout(r, 300));
            return [painted, scrolled];)",
            { path });
        // The first value, from click to painted body, is the reported time; the search for the
        // row and the closing of the tab are not in it.
        state.SetIterationTime(timing[0].get<double>() / 1000.0);
        scroll += timing[1].get<double>();
    }
    // The mean over the iterations of the jump to the middle of the body.
    state.counters["scroll_ms"] = benchmark::Counter(scroll / double(state.iterations()));
}
BENCHMARK(BM_LargeJsonBodyFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}
