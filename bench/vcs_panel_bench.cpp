// The source-control panel in the real program under Xvfb, timed by the
// page's own clock and read through WebKitWebDriver: a repository whose
// 10,000 request files all changed, from the start of the panel's git read
// (status included) to the first frame painted with the sorted list, and
// the frames of scrolling through that list.
#include "desktop/webdriver.h"
#include "vcs/git_sandbox.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using quoll::test::TempFolder;
using quoll::test::WebDriverSession;
using quoll::test::Xvfb;

namespace {

// The setup waits for the panel's summary to read exactly this number followed by " requests", so
// every file the setup writes has to show up as a change.
constexpr int CHANGED_REQUESTS = 10'000;
// Scrolled frames per iteration, a few screens' worth each.
constexpr int SCROLL_FRAMES = 120;

// The id depends on the index alone, so writing a file again with another url changes only its url
// line. Index 42 gives an id ending in 000000000042; the 36 characters and their terminator fit
// the buffer.
std::string request_file(int i, const std::string& url)
{
    char id[40];
    std::snprintf(id, sizeof id, "7d0c0d52-0000-4000-8000-%012d", i);
    return std::string("id: ") + id + "\nname: Request " + std::to_string(i) + "\nmethod: GET\nurl: " + url + "\n";
}

// The running program with its prepared repository. Members are destroyed in reverse order, so the
// session goes before the display and the home folder it was started with. Any setup step that
// fails throws out of the constructor.
struct App {
    TempFolder home { "quoll-vcs-panel-bench" };
    Xvfb display;
    std::unique_ptr<WebDriverSession> session;
    std::string root;

    App()
    {
        quoll::test::isolate_git_configuration();
        session = std::make_unique<WebDriverSession>(display, home.path());
        wait_ready();
        root = (home.path() / "big").string();
        fs::create_directories(root);
        run("await window.__QUOLL__.invoke('create_workspace', { root: args[0], name: 'Big', seedSample: false });", { root });
        // Written straight to disk: the benchmark is about the panel, not
        // about creating requests.
        for (int i = 0; i < CHANGED_REQUESTS; ++i)
            std::ofstream(fs::path(root) / ("request-" + std::to_string(i) + ".request.yaml")) << request_file(i, "https://example.com/a");
        // This commit is the baseline the panel compares against; the loop below then rewrites
        // every file without committing.
        git(root, "init -q && git add -A && git commit -q -m first");
        // The new url is longer than the committed one for every index, so each file differs in
        // size as well as content, and git can tell it changed even when timestamps are too coarse
        // to show it.
        for (int i = 0; i < CHANGED_REQUESTS; ++i)
            std::ofstream(fs::path(root) / ("request-" + std::to_string(i) + ".request.yaml"), std::ios::trunc)
                << request_file(i, "https://example.com/b/" + std::to_string(i));
        // Local storage outlives a page load, so the entry has to be written before the navigation
        // for the restarted page to find it.
        run("localStorage.setItem('quoll:lastWorkspace', args[0]);", { root });
        session->navigate("quoll://localhost/");
        wait_ready();
        // Waits up to two minutes for the first full list, here "10000 requests", so that the
        // benchmarks begin with a filled panel and not in the middle of its first load.
        run(R"(
            const end = Date.now() + 120000;
            const summary = () => document.querySelector('[data-panel=source-control] [data-field=summary]')?.textContent;
            while (summary() !== args[0] && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
            if (summary() !== args[0]) throw new Error('the panel shows ' + summary());)",
            { std::to_string(CHANGED_REQUESTS) + " requests" });
    }

    // The folder is quoted, but the rest goes to the shell as it stands. That lets a caller chain
    // commands with &&, each later one naming git itself.
    static void git(const std::string& folder, const std::string& rest)
    {
        auto result = quoll::test::run_command("cd " + quoll::test::shell_quote(folder) + " && git " + rest + " 2>&1");
        if (result.status != 0)
            throw std::runtime_error("git failed: " + result.output);
    }

    // Polls 1200 times, 50 ms apart, so for at least a minute. It asks the session directly
    // instead of through run(), which throws on a script error: an answer without a value merely
    // counts as not ready yet.
    void wait_ready()
    {
        for (int attempt = 0; attempt < 1200; ++attempt) {
            auto ready = session->run("return !!document.querySelector('.window') && !document.getElementById('splash');");
            if (ready.value("value", nlohmann::json()) == true)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the front end did not come up");
    }

    nlohmann::json run(const std::string& script, nlohmann::json args = nlohmann::json::array())
    {
        auto answer = session->run(script, std::move(args));
        if (answer.contains("error"))
            throw std::runtime_error("page script failed: " + answer["error"].dump());
        return answer["value"];
    }
};

// Built on the first call, inside the first benchmark's loop, and shared by both benchmarks. The
// slow setup stays out of the results because both report their time by hand.
App& app()
{
    static App instance;
    return instance;
}

// "Refresh" from the panel's menu: git's answers for 10,000 changes read,
// named, sorted and painted.
void BM_StatusPainted(benchmark::State& state)
{
    for (auto _ : state) {
        // Old measures are cleared before the click, so the entry found afterwards belongs to this
        // refresh. The duration is the one the page recorded, which keeps the 10 ms polling and
        // the WebDriver round trip out of it.
        double ms = app().run(R"(
            performance.clearMeasures('vcs-status-painted');
            document.querySelector('[data-panel=source-control] [aria-label="Source control menu"]').click();
            const end = Date.now() + 60000;
            let item;
            while (!(item = [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.trim() === 'Refresh')))
              await new Promise((r) => setTimeout(r, 10));
            item.click();
            while (performance.getEntriesByName('vcs-status-painted').length === 0 && Date.now() < end)
              await new Promise((r) => setTimeout(r, 10));
            return performance.getEntriesByName('vcs-status-painted')[0]?.duration ?? -1;)")
                        .get<double>();
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_StatusPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Scrolling the list a few rows' worth every frame: the time between
// painted frames.
void BM_ScrollFrames(benchmark::State& state)
{
    // Collected across all iterations, so the counters describe 5 times 120, or 600, frames and
    // not just the last run.
    std::vector<double> frames;
    for (auto _ : state) {
        // One frame is awaited first to give the first difference a starting point. The remainder
        // wraps the position back near the top: with a scroll range of 1000 it goes 0, 390, 780,
        // 170.
        auto times = app().run(R"(
            const body = document.querySelector('[data-panel=source-control] .body');
            const frame = () => new Promise((r) => requestAnimationFrame((t) => r(t)));
            const times = [];
            let last = await frame();
            for (let i = 0; i < args[0]; ++i) {
              body.scrollTop = (body.scrollTop + 390) % (body.scrollHeight - body.clientHeight);
              const now = await frame();
              times.push(now - last);
              last = now;
            }
            return times;)",
            { SCROLL_FRAMES });
        double total = 0;
        for (const auto& t : times) {
            frames.push_back(t.get<double>());
            total += t.get<double>();
        }
        // The iteration's time is its mean frame in seconds: 120 frames taking 2400 ms in total
        // give 0.02.
        state.SetIterationTime(total / double(times.size()) / 1000.0);
    }
    // The counters pick by position, so the order matters: of 600 sorted frames the median is at
    // index 300 and the 95th percentile at 570.
    std::sort(frames.begin(), frames.end());
    state.counters["frame_median_ms"] = frames.empty() ? 0 : frames[frames.size() / 2];
    state.counters["frame_p95_ms"] = frames.empty() ? 0 : frames[frames.size() * 95 / 100];
    state.counters["frame_max_ms"] = frames.empty() ? 0 : frames.back();
}
BENCHMARK(BM_ScrollFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}
