// The folder runner in the real window against a loopback httpbin: data
// rows from a file picked in the native dialog, values carried from one
// request's script to the next, skipped items, cancelling, and the report
// viewed and saved.

#include "file_chooser.h"
#include "frontend.h"

#include "../engine/peer.h"
#include "support/file_text.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Source text that run_page puts in front of each page script. It relies on an object t that must
// already be in scope there. items() lists the run in document order and ties failures to an item
// by matching data-failure-of with data-item; it also squeezes runs of whitespace to one space,
// which the text checks below count on. ended() takes the Re-run button as the sign that a run is
// over and passes 60000 as its limit, since a run waits for real HTTP answers.
constexpr const char* RUN_HELPERS = R"JS(
  const q = (s) => document.querySelector(s);
  const box = () => q('[data-modal="runner"]');
  const items = () => [...box().querySelectorAll('[data-item]')].map((e) => ({
    status: e.dataset.status, text: e.textContent.replace(/\s+/g, ' ').trim(), name: e.querySelector('.name').textContent,
    failures: [...box().querySelectorAll(`[data-failure-of="${e.dataset.item}"]`)].map((f) => f.textContent) }));
  const openRun = async (path) => {
    (await t.row(path)).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 40 }));
    await t.menuChoose('Run folder');
    return t.until(() => box());
  };
  const ended = () => t.until(() => box() && t.button('Re-run', box()), 60000);
)JS";

class Runner : public FrontEnd {
protected:
    // The arguments reach the script as args[0] and so on. The combined text runs as a function
    // body, so its constants vanish when it returns; that is why scripts that follow one another
    // fetch box() again instead of sharing a dialog variable.
    static nlohmann::json run_page(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        return run(std::string(RUN_HELPERS) + script, std::move(arguments));
    }

    // Creates the request through the backend, loads what was created, lays the given fields over
    // it and saves the result. update replaces whole top-level keys, so a nested object passed in
    // fields takes the place of the old one instead of merging with it. Fields that are not named
    // keep the values the backend gave them.
    static std::string make_request(const std::string& dir, const std::string& name, const std::string& protocol,
        nlohmann::json fields = nlohmann::json::object())
    {
        auto path = invoke("create_request", { { "dir", dir }, { "name", name }, { "protocol", protocol } }).get<std::string>();
        auto request = invoke("load_request", { { "path", path } });
        request.update(fields);
        invoke("save_request", { { "path", path }, { "request", request } });
        return path;
    }
};

TEST_F(Runner, DataRowsAndCarriedValuesRunEveryHttpRequestAndTheReportIsSaved)
{
    auto httpbin = start_httpbin();
    auto root = make_workspace("Runs", {}, { "Flow" });
    auto flow = (fs::path(root) / "Flow").string();
    // Named so that the tree, which lists a folder by name, runs them in this order.
    make_request(flow, "1 Login", "http",
        { { "url", httpbin.url("http", "127.0.0.1", "/anything/login?user={{user}}") },
            { "postScript",
                "ql.environment.set('token', 'tok-' + ql.response.json().args.user);\n"
                "ql.test('logged in', () => ql.expect(ql.response.code).to.equal(200));" } });
    // No server is needed at this address, because the runner is expected to skip the request. It
    // stands between the two HTTP requests so that the token has to be carried past a skipped
    // item.
    make_request(flow, "2 Socket", "ws", { { "url", "ws://127.0.0.1:9/" } });
    // For the row "ann" the login is echoed with user=ann and its script sets token to "tok-ann".
    // This request then goes out as token=tok-ann&user=ann, and its own script compares the echoed
    // token with 'tok-' + 'ann'. A token taken from the saved environment would arrive as "saved"
    // and fail that test.
    make_request(flow, "3 Fetch", "http",
        { { "url", httpbin.url("http", "127.0.0.1", "/anything/fetch?token={{token}}&user={{user}}") },
            { "postScript",
                "ql.test('token carried', () => ql.expect(ql.response.json().args.token)"
                ".to.equal('tok-' + ql.response.json().args.user));" } });
    // The environment is created before the workspace is read, so that it turns up as
    // environments[0] below. Its saved token differs from each value the login script sets, which
    // makes a lost carry-over visible.
    auto env_path = invoke("create_environment", { { "root", root }, { "name", "Dev" } }).get<std::string>();
    auto environment = invoke("open_workspace", { { "root", root } })["environments"][0];
    environment["variables"] = { { { "key", "token" }, { "value", "saved" } } };
    invoke("save_environment", { { "path", env_path }, { "environment", environment } });
    // Taken after the save, so that the comparison at the end covers just what the run itself
    // might write.
    std::string env_before = read_file_text(env_path);
    auto data = s_home->path() / "users.csv";
    // Three rows under a header with a column no request uses. The last row has a quoted comma, so
    // its user is the single value "c, d", which must survive both the CSV reading and the trip
    // through a URL.
    write_text(data, "user, unused\nann,1\nbob,2\n\"c, d\",3\n");
    auto report = s_home->path() / "saved-report.html";
    open_workspace(root);

    // Listed before the click that brings up the chooser; a list taken later could already contain
    // the chooser itself.
    auto windows = program_windows(*s_display);
    // The script returns right after clicking the file button, because the native dialog lies
    // outside the page and has to be answered from C++. The delay of 150 stretches the run, so
    // that its progress text can be caught midway.
    auto opened = run_page(R"(
        const dialog = await openRun(args[0]);
        t.type(dialog.querySelector('[data-field=run-delay]'), '150');
        t.button('Data file…', dialog).click();
        return { title: dialog.querySelector('h2').textContent, hint: dialog.querySelector('.hint').textContent };)",
        { flow });
    EXPECT_EQ(opened["title"], "Run Flow");
    EXPECT_EQ(opened["hint"], "Runs every HTTP request under Flow in order. Variables set via ql.environment.set chain into later "
                              "requests (in memory — the saved environment isn't changed). WebSocket/SSE/gRPC/MCP requests are skipped.");
    answer_file_chooser(*s_display, windows, Chooser::Open, data.string());

    // Waiting for the row count makes sure the file has been read before Run is clicked. The
    // scripts must then be agreed to before anything is sent. The wait for progress returns the
    // text itself, because the last operand of && is its result; an absent text or one ending in
    // "/0" makes it try again. It comes before ended() since it wants a run still under way.
    auto seen = run_page(R"(
        const dialog = box();
        const rows = (await t.until(() => dialog.querySelector('[data-data-file] .rows'))).textContent;
        const iterations = dialog.querySelector('[data-field=run-iterations]');
        t.button('Run', dialog).click();
        const asked = (await t.until(() => q('#dialog-title'))).textContent;
        const sentence = q('.dialog .message').textContent;
        await t.dialog();
        const during = await t.until(() => { const text = dialog.querySelector('[data-run-progress]')?.textContent; return text && !text.endsWith('/0') && text; });
        await ended();
        return { rows, iterationsDisabled: iterations.disabled, iterationsTitle: iterations.closest('label').title, asked, sentence, during,
                 items: items(), summary: dialog.querySelector('[data-run-summary]').textContent.replace(/\s+/g, ' ').trim() };)");
    EXPECT_EQ(seen["rows"], "3 rows");
    EXPECT_EQ(seen["iterationsDisabled"], true);
    EXPECT_EQ(seen["iterationsTitle"], "Iterations come from the data file — one per row");
    EXPECT_EQ(seen["asked"], "Enable 2 scripts?");
    // rfind with position 0 can match only at the start, so this is a prefix check that leaves the
    // rest of the sentence open.
    EXPECT_EQ(seen["sentence"].get<std::string>().rfind("You're about to run a folder of requests. These scripts have", 0), 0u);
    // The number before the slash depends on timing, so just the total is compared. It counts the
    // requests to be sent, 2 HTTP requests for each of 3 rows, and leaves out the skipped sockets.
    // A text without a slash would make substr throw and so fail the test.
    EXPECT_EQ(seen["during"].get<std::string>().substr(seen["during"].get<std::string>().find('/')), "/6");
    auto list = seen["items"];
    // 3 rows times 3 requests, the skipped ones included.
    ASSERT_EQ(list.size(), 9u) << list.dump();
    size_t skipped = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].dump());
        if (list[i]["name"] == "2 Socket") {
            ++skipped;
            EXPECT_EQ(list[i]["status"], "skipped");
            continue;
        }
        EXPECT_EQ(list[i]["status"], "ok");
        // Items come in groups of three per row: index 2 gives 2 / 3 + 1 = 1, index 3 gives 2 and
        // index 8 gives 3. A wrong order of iterations shows up here.
        EXPECT_NE(list[i]["text"].get<std::string>().find("#" + std::to_string(i / 3 + 1)), std::string::npos);
        EXPECT_NE(list[i]["text"].get<std::string>().find(" 200 "), std::string::npos);
        EXPECT_NE(list[i]["text"].get<std::string>().find("1/1"), std::string::npos);
    }
    EXPECT_EQ(skipped, 3u);
    // Two sent requests in each of three iterations, each with one test, make 6 answers and 6
    // tests; skipped items add to neither number.
    EXPECT_EQ(seen["summary"], "6 × 2xx 6/6 tests · 100%");
    EXPECT_EQ(read_file_text(env_path), env_before) << "the carried values stay in memory";

    // Listed again, since the window list from before the first chooser may no longer hold.
    windows = program_windows(*s_display);
    // The report is drawn in a frame of its own, whose document may not exist at first, hence the
    // optional chaining. Its closing words are awaited so that the text is complete when read, and
    // it is read before Back takes the frame away. The download click comes last because it opens
    // a native dialog.
    auto viewed = run_page(R"(
        const dialog = box();
        t.button('View report', dialog).click();
        const frame = await t.until(() => dialog.querySelector('iframe[data-report]'));
        await t.until(() => frame.contentDocument?.body?.textContent.includes('Generated by Quoll'));
        const text = frame.contentDocument.body.textContent;
        const title = dialog.querySelector('h2').textContent;
        t.button('Back', dialog).click();
        await t.until(() => dialog.querySelector('[data-run-items]'));
        t.button('Download report', dialog).click();
        return { title, text };)");
    EXPECT_EQ(viewed["title"], "Report");
    std::string text = viewed["text"];
    for (const char* expected : { "Quoll · Run report", "3 iterations", "+3 skipped", "Iteration 3", "6 × 2xx", "6/6", "Fetch" })
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    answer_file_chooser(*s_display, windows, Chooser::Save, report.string());
    // The notice is awaited before the file is read; without it the read could come before the
    // report is written.
    auto saved = run_page("return await t.until(() => box().querySelector('[data-saved-notice]')?.textContent);");
    EXPECT_EQ(saved, "Report saved");
    std::string page = read_file_text(report);
    EXPECT_NE(page.find("<title>Run report — Flow</title>"), std::string::npos);
    EXPECT_NE(page.find("Iteration 2"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"path\">Flow/"), std::string::npos) << "each item names its path in the workspace";
    run_page("t.button('Close', box()).click(); await t.until(() => !box());");
}

// Without a delay the runner resolves each request while the one before it
// is sent; a request must still go out with the values carried to it, both
// when its predecessor set new ones and when it set none.
TEST_F(Runner, WithoutADelayEachRequestGoesOutWithTheValuesCarriedToIt)
{
    // Follow the row with want=2: "1 Set" stores n=2, "2 Check" must send n=2&want=2, and "3
    // Again" must send the same although "2 Check" sets nothing. A request resolved too early, and
    // not again, would still carry n=1 from the row before.
    auto httpbin = start_httpbin();
    auto root = make_workspace("Chain", {}, { "Steps" });
    auto steps = (fs::path(root) / "Steps").string();
    make_request(steps, "1 Set", "http",
        { { "url", httpbin.url("http", "127.0.0.1", "/anything/set?want={{want}}") },
            { "postScript", "ql.environment.set('n', ql.response.json().args.want);" } });
    // Compares two values echoed by the server, so it judges what was really sent and not what the
    // runner holds in memory. Both are query strings, so the comparison is between strings.
    const std::string check = "ql.test('carried', () => ql.expect(ql.response.json().args.n).to.equal(ql.response.json().args.want));";
    make_request(steps, "2 Check", "http",
        { { "url", httpbin.url("http", "127.0.0.1", "/anything/check?n={{n}}&want={{want}}") }, { "postScript", check } });
    make_request(steps, "3 Again", "http",
        { { "url", httpbin.url("http", "127.0.0.1", "/anything/again?n={{n}}&want={{want}}") }, { "postScript", check } });
    auto data = s_home->path() / "wants.csv";
    // Each row wants a different value; with equal rows a stale n would pass unnoticed.
    write_text(data, "want\n1\n2\n3\n");
    open_workspace(root);

    auto windows = program_windows(*s_display);
    run_page(R"(
        const dialog = await openRun(args[0]);
        t.type(dialog.querySelector('[data-field=run-delay]'), '0');
        t.button('Data file…', dialog).click();)",
        { steps });
    answer_file_chooser(*s_display, windows, Chooser::Open, data.string());
    auto seen = run_page(R"(
        const dialog = box();
        await t.until(() => dialog.querySelector('[data-data-file] .rows'));
        t.button('Run', dialog).click();
        await t.until(() => q('#dialog-title'));
        await t.dialog();
        await ended();
        return { items: items(), summary: dialog.querySelector('[data-run-summary]').textContent.replace(/\s+/g, ' ').trim() };)");
    auto list = seen["items"];
    ASSERT_EQ(list.size(), 9u) << list.dump();
    for (const auto& item : list) {
        EXPECT_EQ(item["status"], "ok") << item.dump();
        EXPECT_TRUE(item["failures"].empty()) << item.dump();
    }
    // All 9 requests are sent, but "1 Set" has no test, so just 2 requests in each of 3 iterations
    // count: 6 tests.
    EXPECT_EQ(seen["summary"], "9 × 2xx 6/6 tests · 100%");
    run_page("t.button('Close', box()).click(); await t.until(() => !box());");
}

// Stops a run of two iterations during its first request, then checks three things: which items
// count as skipped, where the focus goes as buttons replace each other, and that a request name
// written as HTML appears as plain text in both the list and the report.
TEST_F(Runner, CancelSkipsTheRestAndNamesStayText)
{
    auto httpbin = start_httpbin();
    auto root = make_workspace("Cancel", {}, { "Slow" });
    auto slow = (fs::path(root) / "Slow").string();
    // If this name were inserted as markup, the image would fail to load and its handler would set
    // the window flag that the page script reads at the end. The name must also sort first,
    // because the script waits for items()[0] to be running.
    const std::string hostile = "<img src=x onerror=\"window.__pwned = 1\">";
    // The server holds this answer back for ten seconds, which leaves time to look at the running
    // state and cancel.
    make_request(slow, hostile, "http", { { "url", httpbin.url("http", "127.0.0.1", "/delay/10") } });
    make_request(slow, "Second", "http", { { "url", httpbin.url("http", "127.0.0.1", "/get") } });
    make_request(slow, "Third", "http", { { "url", httpbin.url("http", "127.0.0.1", "/get") } });
    open_workspace(root);

    // Run is given the focus first, so that its removal has a focus to hand on to Cancel, and
    // later from Cancel to Re-run. After Escape one frame passes before the dialog is looked for,
    // so that a close would have taken effect. Close must be disabled during the run as well.
    auto seen = run_page(R"(
        const dialog = await openRun(args[0]);
        t.type(dialog.querySelector('[data-field=run-iterations]'), '2');
        t.button('Run', dialog).focus();
        t.button('Run', dialog).click();
        await t.until(() => items()[0]?.status === 'running');
        const closeDisabled = t.button('Close', dialog).disabled;
        // The button that had the focus is gone; the one in its place has it.
        const cancelFocused = await t.until(() => document.activeElement === t.button('Cancel', dialog));
        dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
        await t.frame();
        const stillOpen = !!box();
        t.button('Cancel', dialog).click();
        await ended();
        const rerunFocused = await t.until(() => document.activeElement === t.button('Re-run', dialog));
        const frameTexts = { img: !!dialog.querySelector('[data-run-items] img') };
        t.button('View report', dialog).click();
        const frame = await t.until(() => dialog.querySelector('iframe[data-report]'));
        await t.until(() => frame.contentDocument?.body?.textContent.includes('Generated by Quoll'));
        return { closeDisabled, cancelFocused, rerunFocused, stillOpen, img: frameTexts.img,
                 reportImg: !!frame.contentDocument.querySelector('img'), report: frame.contentDocument.body.textContent,
                 pwned: window.__pwned === 1 };)",
        { slow });
    EXPECT_EQ(seen["closeDisabled"], true);
    EXPECT_EQ(seen["cancelFocused"], true);
    EXPECT_EQ(seen["rerunFocused"], true);
    EXPECT_EQ(seen["stillOpen"], true);
    EXPECT_EQ(seen["img"], false);
    EXPECT_EQ(seen["reportImg"], false);
    EXPECT_EQ(seen["pwned"], false);
    std::string report = seen["report"];
    EXPECT_NE(report.find(hostile), std::string::npos) << "the name shows as text";
    EXPECT_NE(report.find("⚠ cancelled"), std::string::npos);
    // 3 requests times 2 iterations: the request that was under way when Cancel was clicked counts
    // as skipped too.
    EXPECT_NE(report.find("+6 skipped"), std::string::npos);

    auto listed = run_page(R"(
        t.button('Back', box()).click();
        await t.until(() => box().querySelector('[data-run-items]'));
        return items();)");
    // Cancelling does not shorten the list; items that were never reached still have their rows.
    ASSERT_EQ(listed.size(), 6u);
    EXPECT_EQ(listed[0]["name"], hostile);
    for (const auto& item : listed)
        EXPECT_EQ(item["status"], "skipped") << item["text"];
}

}
}
