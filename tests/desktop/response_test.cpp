// Sending from the window end to end: the real program, real workspaces and
// loopback servers, and the page driven the way a user drives it.
#include "frontend.h"

#include "../engine/peer.h"
#include "../engine/pki.h"
#include "support/file_text.h"

#include <algorithm>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Helpers of these tests, in the page.
constexpr const char* SEND_HELPERS = R"JS(
  const q = (s) => document.querySelector(s);
  const state = () => q('[data-response]')?.dataset.state;
  const openRow = async (path) => {
    (await t.row(path)).click();
    return t.until(() => q(`[data-view=tab][data-path="${CSS.escape(path)}"] [data-response]`));
  };
  const send = () => q('[data-action=send]').click();
  const settled = () => t.until(() => ['response', 'error'].includes(state()) && q('[data-response]').dataset.recorded === 'yes' && state(), 30000);
  const info = () => t.until(() => q('[data-notice=info]')?.textContent);
)JS";

// Each test first writes its requests and environments through invoke, then opens the workspace
// and drives the page with page_run, and last checks both what the page returned and what the
// program stored. The history file and the environments are read outside the page, so a page that
// merely looks right does not pass.
class Sending : public FrontEnd {
protected:
    // The helpers are pasted in front of the script, so both share one scope: a script can use q,
    // state, send and the rest, but declaring a top-level const with one of those names is a
    // syntax error. The arguments reach the script as args, and its return value comes back as
    // JSON. Page state such as the open tab carries over from one call to the next within a test.
    static nlohmann::json page_run(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        return run(std::string(SEND_HELPERS) + script, std::move(arguments));
    }

    // A saved request at the top level of `root` with the given fields.
    static std::string make_request(const std::string& root, const std::string& name, nlohmann::json fields)
    {
        // The request is created first and then loaded, so that the given fields are laid over a
        // complete request and those not named keep their defaults. update() merges at the top
        // level only: a nested object in `fields` replaces the old one whole.
        auto path = invoke("create_request", { { "dir", root }, { "name", name }, { "protocol", "http" } }).get<std::string>();
        auto request = invoke("load_request", { { "path", path } });
        request.update(fields);
        invoke("save_request", { { "path", path }, { "request", request } });
        return path;
    }

    // Counts newline characters, so an entry counts once its line has been ended. Call it after
    // settled(), which waits for the pane's recorded mark as well as for the outcome; the state
    // alone would not tell that the history step is over.
    static size_t history_lines(const std::string& root)
    {
        auto text = quoll::test::read_file_text(fs::path(root) / ".quoll" / "history.jsonl");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
};

// Covers both halves of the name with one slow request: three triggers in a row must give one
// exchange, and its outcome must show in the tab that sent it although another tab was in front in
// the meantime.
TEST_F(Sending, TwoQuickSendsMakeOneExchangeAndTheResponseStaysWithItsTab)
{
    auto httpbin = start_httpbin();
    std::string root = make_workspace("Quick", {});
    // The two-second delay keeps the first send open while the other triggers fire, the clock and
    // marker are read and the second tab is visited. With a fast reply the 'sending' state could
    // pass before the script sees it.
    std::string slow = make_request(root, "Slow", { { "url", httpbin.url("http", "127.0.0.1", "/delay/2") } });
    std::string other = make_request(root, "Other", { { "url", httpbin.url("http", "127.0.0.1", "/get") } });
    open_workspace(root);

    // The button is looked up once and kept, so the second click goes to the very same element
    // even if the page has put Cancel in its place by then. Ctrl+Enter then tries the keyboard
    // route. The way back to the slow request goes through the tab strip and not the tree, so it
    // is the existing tab that has to show the result.
    auto seen = page_run(R"(
        const [slow, other] = args;
        await openRow(slow);
        const button = q('[data-action=send]');
        button.click();
        button.click();
        t.key('Enter', { ctrlKey: true });
        await t.until(() => state() === 'sending');
        const sending = { clock: q('[data-elapsed]').textContent, cancel: !!q('[data-action=cancel]'),
                          marker: q(`[role=tab][data-tab-path="${CSS.escape(slow)}"] .waiting`)?.title };
        await openRow(other);
        const elsewhere = { state: state(), text: q('[data-response]').textContent.trim() };
        (await t.until(() => [...document.querySelectorAll('[role=tab]')].find((e) => e.dataset.tabPath === slow))).click();
        await t.until(() => q(`[data-view=tab][data-path="${CSS.escape(slow)}"]`));
        const ended = await settled();
        const body = await t.until(() => q('[data-body-viewer] .cm-content')?.textContent.includes('"url"') && q('[data-body-viewer] .cm-content').textContent);
        return { sending, elsewhere, ended, status: q('[data-status]').textContent, body };)",
        { slow, other });
    EXPECT_TRUE(seen["sending"]["cancel"].get<bool>());
    EXPECT_EQ(seen["sending"]["marker"], "Waiting for response");
    // The whole text must match, with exactly one decimal: "0.3 s" and "12.0 s" pass, "0.35 s" and
    // "3 s" do not.
    EXPECT_TRUE(std::regex_match(seen["sending"]["clock"].get<std::string>(), std::regex("[0-9]+\\.[0-9] s")))
        << seen["sending"]["clock"];
    // Read while the slow send is under way, so neither its waiting state nor its response may
    // show in a tab that has sent nothing.
    EXPECT_EQ(seen["elsewhere"]["state"], "empty");
    EXPECT_EQ(seen["elsewhere"]["text"], "Send a request to see the response.");
    EXPECT_EQ(seen["ended"], "response");
    EXPECT_EQ(seen["status"], "200 OK");
    // Shown pretty: two-space indentation, one member a line.
    EXPECT_NE(seen["body"].get<std::string>().find("  \"args\": {}"), std::string::npos) << seen["body"];
    // Two clicks and one Ctrl+Enter came before this, yet one line is expected: the extra triggers
    // must be dropped, not queued for later.
    EXPECT_EQ(history_lines(root), 1u);

    // Once the first send has ended, the next one goes.
    page_run("send(); await t.until(() => state() === 'sending'); await settled();");
    // The script above waits for 'sending' before it calls settled(). The pane still holds the
    // earlier response, already marked as recorded, so settled() alone could return at once with
    // the old outcome and the count here would come too early.
    EXPECT_EQ(history_lines(root), 2u);
    auto listed = page_run(R"(
        const day = await t.until(() => [...document.querySelectorAll('[data-history] .day')].find((b) => b.textContent.trim() === 'Today'));
        day.click();
        await t.until(() => document.querySelectorAll('[data-history-entry]').length === 2);
        return [...document.querySelectorAll('[data-history-entry]')].map((e) => e.querySelector('.label').textContent);)");
    // Both entries belong to the request that was sent; opening the tab of "Other" must leave no
    // entry.
    EXPECT_EQ(listed, nlohmann::json({ "Slow", "Slow" }));
}

TEST_F(Sending, CancelEndsTheSendWithANoticeAndNoOutcome)
{
    auto httpbin = start_httpbin();
    std::string root = make_workspace("Cancel", {});
    // Eight seconds is far longer than the longest wait below, so the reply cannot arrive ahead of
    // the cancel.
    std::string slow = make_request(root, "Slow", { { "url", httpbin.url("http", "127.0.0.1", "/delay/8") } });
    open_workspace(root);
    // At once, the cancel comes while the spec is still being built, before
    // the core knows the send; later, while the send is on the wire.
    for (int wait_ms : { 0, 300 }) {
        SCOPED_TRACE(wait_ms);
        // The first wait lets the notice of the round before disappear; otherwise info() would
        // pick up the old "Cancelled" in the second round and prove nothing. The script waits for
        // 'empty' and not for settled(), because a cancelled send ends in neither 'response' nor
        // 'error'.
        auto seen = page_run(R"(
            await t.until(() => !q('[data-notice=info]'));
            await openRow(args[0]);
            send();
            await t.until(() => q('[data-action=cancel]'));
            if (args[1] > 0) await t.sleep(args[1]);
            q('[data-response] button.btn').click();
            const notice = await info();
            await t.until(() => state() === 'empty');
            return { notice, text: q('[data-response]').textContent.trim() };)",
            { slow, wait_ms });
        EXPECT_EQ(seen["notice"], "Cancelled");
        EXPECT_EQ(seen["text"], "Send a request to see the response.");
    }
    // Checked after both rounds, so neither the early nor the late cancel may have written an
    // entry.
    EXPECT_EQ(history_lines(root), 0u);
}

TEST_F(Sending, ScriptEnvironmentChangesAreSavedIntoTheActiveEnvironmentOnly)
{
    auto httpbin = start_httpbin();
    std::string root = make_workspace("Env", {});
    auto env_path = invoke("create_environment", { { "root", root }, { "name", "Dev" } }).get<std::string>();
    auto environment = invoke("open_workspace", { { "root", root } })["environments"][0];
    // The outer braces hold one element that is itself an object, so this makes an array with a
    // single variable. It starts disabled with an old value, which lets the test see that setting
    // it from a script changes the value and also enables it.
    environment["variables"] = { { { "key", "token" }, { "value", "old" }, { "enabled", false } } };
    invoke("save_environment", { { "path", env_path }, { "environment", environment } });
    // httpbin echoes the query under args, so v=42 comes back as the string "42", and that is the
    // value stored for `added`. The one-second delay matters for the second send below, where the
    // script has to catch the 'sending' state.
    std::string request = make_request(root, "Login",
        { { "url", httpbin.url("http", "127.0.0.1", "/delay/1?v=42") },
            { "postScript", "ql.environment.set('token', 'fresh'); ql.environment.set('added', ql.response.json().args.v);" } });
    open_workspace(root);

    // The first send of a request with a script stops at a dialog. The title and the last button's
    // label are read before t.dialog() answers it, since they are gone afterwards, and only then
    // can the send settle.
    auto asked = page_run(R"(
        await openRow(args[0]);
        send();
        const title = (await t.until(() => q('#dialog-title'))).textContent;
        const confirm = [...q('.dialog').querySelectorAll('button')].pop().textContent;
        await t.dialog();
        await settled();
        await t.until(() => q('.ws-name'));
        return { title, confirm, state: state() };)",
        { request });
    EXPECT_EQ(asked["title"], "Enable this script?");
    EXPECT_EQ(asked["confirm"], "Enable & run");
    EXPECT_EQ(asked["state"], "response");
    // The environment is loaded afresh through the core, so this sees what was saved and not what
    // the page holds in memory.
    auto saved = invoke("open_workspace", { { "root", root } })["environments"][0]["variables"];
    nlohmann::json expected = nlohmann::json::parse(R"([
        { "key": "token", "value": "fresh", "enabled": true },
        { "key": "added", "value": "42", "enabled": true }
    ])");
    // The size is asserted first because the loop indexes both entries. The order counts too: the
    // existing `token` keeps its place and `added` follows it. Fields are compared one by one, so
    // further members of a variable would not fail the test.
    ASSERT_EQ(saved.size(), 2u) << saved.dump();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(saved[i]["key"], expected[i]["key"]);
        EXPECT_EQ(saved[i]["value"], expected[i]["value"]);
        EXPECT_EQ(saved[i]["enabled"], true);
    }

    // With no environment active the changes are not kept anywhere; the
    // script is enabled already, so nothing asks.
    std::string before = quoll::test::read_file_text(env_path);
    // The request's tab is still open from the script before, so nothing is opened here. Waiting
    // for the "NO ENV" tag makes sure the switch has taken effect before the send starts.
    auto quiet = page_run(R"(
        q('.env-tag').click();
        await t.menuChoose('No environment');
        await t.until(() => q('.env-tag').textContent === 'NO ENV');
        send();
        await t.until(() => state() === 'sending');
        await settled();
        return !!q('#dialog-title');)");
    EXPECT_EQ(quiet, false);
    // Compares the whole file text, so even a rewrite that kept the same variables but changed the
    // layout would fail.
    EXPECT_EQ(quoll::test::read_file_text(env_path), before);
}

TEST_F(Sending, PausedHistoryLeavesTheHistoryFileUntouched)
{
    auto httpbin = start_httpbin();
    std::string root = make_workspace("Paused", {});
    // The one-second delay gives the later scripts time to see 'sending', which they need to tell
    // a new send from the one before.
    std::string request = make_request(root, "Ping", { { "url", httpbin.url("http", "127.0.0.1", "/delay/1") } });
    open_workspace(root);
    page_run("await openRow(args[0]); send(); await settled();", { request });
    ASSERT_EQ(history_lines(root), 1u);
    std::string before = quoll::test::read_file_text(fs::path(root) / ".quoll" / "history.jsonl");

    // Pausing, sending and resuming happen in one script, each step waiting for the heading to
    // change. settled() is used while paused as well, so the pane must reach its recorded mark
    // even when no line is written; the mark means the history step is finished, not that an entry
    // exists.
    auto title = page_run(R"(
        q('[data-history] [aria-label="History menu"]').click();
        await t.menuChoose('Pause recording');
        const title = await t.until(() => q('[data-history] h2').textContent === 'History (paused)' && 'History (paused)');
        send(); await t.until(() => state() === 'sending'); await settled();
        q('[data-history] [aria-label="History menu"]').click();
        await t.menuChoose('Resume recording');
        await t.until(() => q('[data-history] h2').textContent === 'History');
        return title;)");
    EXPECT_EQ(title, "History (paused)");
    EXPECT_EQ(quoll::test::read_file_text(fs::path(root) / ".quoll" / "history.jsonl"), before);

    page_run("send(); await t.until(() => state() === 'sending'); await settled();");
    // The first send and this last one make two. The send made during the pause must not be added
    // later, once recording resumes.
    EXPECT_EQ(history_lines(root), 2u);
}

TEST_F(Sending, NetworkFailuresShowTheirHintAndAction)
{
    auto pki = make_pki();
    int tls_port = free_port();
    // The server answers 200 to a client that accepts its certificate. If the program did so, the
    // pane would reach 'response', and the script's wait for 'error' would fail.
    std::string server = "server { listen 127.0.0.1:" + std::to_string(tls_port) + " ssl; ssl_certificate "
        + pki.path("server").string() + ".pem; ssl_certificate_key " + pki.path("server").string()
        + ".key; location / { return 200 \"tls ok\"; } }\n";
    auto nginx = start_nginx(pki.path("nginx"), server, tls_port);
    // Nothing in this test listens on this port, so a connection to it is refused at once.
    int closed_port = free_port();

    // The headline and the hint are given by their beginnings only, so the variable rest of a
    // message, such as a host or port, need not be spelled out.
    struct Case {
        const char* name;
        std::string url;
        const char* headline_start;
        const char* hint_start; // empty: no hint
        const char* action;     // empty: no action button
    };
    // Each case stops at a different stage: names under .invalid are reserved and do not resolve,
    // the closed port fails at the TCP connect, and the last one connects but fails in the TLS
    // handshake, because the certificate comes from the test's own authority.
    const Case cases[] = {
        { "unknown host", "http://quoll-nowhere.invalid/", "Host not found", "Check the host name for typos.", "Switch environment" },
        { "closed port", "http://127.0.0.1:" + std::to_string(closed_port) + "/", "Connection refused",
            "Is the server running", "" },
        { "unknown authority", "https://localhost:" + std::to_string(tls_port) + "/", "Untrusted certificate",
            "For a self-signed or internal certificate", "Certificates…" },
    };
    std::string root = make_workspace("Failures", {});
    // Filled in the order of `cases`, so paths[i] belongs to cases[i] in the loop below.
    std::vector<std::string> paths;
    for (const auto& c : cases)
        paths.push_back(make_request(root, c.name, { { "url", c.url } }));
    open_workspace(root);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        auto seen = page_run(R"(
            await openRow(args[0]);
            send();
            await t.until(() => state() === 'error', 30000);
            const box = q('[data-response-error]');
            const buttons = [...box.querySelectorAll('.actions button')].map((b) => b.textContent.trim());
            return { headline: box.querySelector('.headline').textContent, hint: box.querySelector('[data-hint]')?.textContent ?? '',
                     buttons, html: box.querySelector('.headline').innerHTML };)",
            { paths[i] });
        // rfind with position 0 can match only at the start, so this is a starts-with test: it
        // gives 0 on a match and npos otherwise.
        EXPECT_EQ(seen["headline"].get<std::string>().rfind(c.headline_start, 0), 0u) << seen["headline"];
        EXPECT_EQ(seen["hint"].get<std::string>().rfind(c.hint_start, 0), 0u) << seen["hint"];
        // The buttons are compared as a full list in order. The closed port expects just "Copy the
        // full error", while the unknown host expects "Switch environment" in front of it.
        std::vector<std::string> buttons;
        if (*c.action)
            buttons.push_back(c.action);
        buttons.push_back("Copy the full error");
        EXPECT_EQ(seen["buttons"], nlohmann::json(buttons));
    }
    fs::remove_all(pki.dir);
}

TEST_F(Sending, ThePreviewRunsNoScriptAndLoadsNothingFromTheResponse)
{
    auto httpbin = start_httpbin();
    std::string root = make_workspace("Preview", {});
    // The folder that create_folder would make if any call from the previewed page got through.
    // Its presence or absence is the evidence, so the test does not depend on the page reporting
    // anything.
    std::string marker = (fs::path(root) / "reached").string();
    // A page that tries every way a script could reach the bridge: its own
    // window, its parent's, and the message handler underneath.
    std::string page = "<html><head><title>x</title></head><body><h1 id=hello>Hello &amp; welcome</h1>"
                       "<script>const args = { parent: '" + root + "', name: 'reached' };"
                       "try { parent.__QUOLL__.invoke('create_folder', args); } catch (e) {}"
                       "try { window.__QUOLL__.invoke('create_folder', args); } catch (e) {}"
                       "try { window.webkit.messageHandlers.quoll.postMessage({ cmd: 'create_folder', args: JSON.stringify(args) }); } catch (e) {}"
                       "document.title = 'ran';</script>"
                       "<img src=x onerror=\"parent.__QUOLL__.invoke('create_folder', { parent: '" + root + "', name: 'reached' })\">"
                       "</body></html>";
    // The page travels inside the URL path, where a "/" from plain base64 would split the segment,
    // so "+" and "/" become "-" and "_", the URL-safe alphabet that httpbin decodes. It uses run
    // and not page_run, as no helper is needed.
    auto encoded = run("return btoa(args[0]).replace(/\\+/g, '-').replace(/\\//g, '_');", { page }).get<std::string>();
    std::string request = make_request(root, "Page", { { "url", httpbin.url("http", "127.0.0.1", "/base64/" + encoded) } });
    open_workspace(root);

    // A sandboxed frame hides its document, so contentDocument is null and the load wait is
    // skipped; a frame that could be reached is waited for. The sleep then gives a script or the
    // image's onerror handler time to act, since checking at once would pass even if they ran a
    // little later.
    auto seen = page_run(R"(
        await openRow(args[0]);
        send();
        await settled();
        (await t.until(() => q('[data-view-tab=preview]'))).click();
        const frame = await t.until(() => q('iframe[data-preview]'));
        await new Promise((r) => frame.contentDocument === null ? r() : frame.addEventListener('load', r, { once: true }));
        await t.sleep(1500);
        let reachable = true;
        try { reachable = frame.contentDocument !== null; } catch (e) { reachable = false; }
        return { sandbox: frame.getAttribute('sandbox'), policy: frame.srcdoc.slice(0, 100), hasScript: frame.srcdoc.includes('<script>'),
                 reachable, note: q('[data-view=preview] .note').textContent,
                 escaped: q('[data-status]').innerHTML };)",
        { request });
    // An empty sandbox attribute applies every restriction, including no scripts and an origin of
    // its own. A missing attribute would come back as null and fail here.
    EXPECT_EQ(seen["sandbox"], "");
    // Only the first 100 characters of srcdoc are searched, because a policy in the markup governs
    // just what comes after it and so has to stand ahead of the response's own content.
    EXPECT_NE(seen["policy"].get<std::string>().find("default-src 'none'"), std::string::npos);
    // The script text must still be in the frame. Otherwise the missing folder could simply mean
    // that the markup had been stripped, and the sandbox would not have been tested.
    EXPECT_TRUE(seen["hasScript"].get<bool>());
    EXPECT_FALSE(seen["reachable"].get<bool>());
    EXPECT_EQ(seen["note"], "Sandboxed preview — scripts and remote resources (images, stylesheets, fonts) are blocked.");
    EXPECT_FALSE(fs::exists(marker));
    // The page itself can still make the same call, so its absence above is
    // the sandbox's doing.
    invoke("create_folder", { { "parent", root }, { "name", "reached" } });
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(Sending, ExamplesAreSavedFromAResponseAndFromHistoryAndListedUnderTheirRequest)
{
    auto httpbin = start_httpbin();
    std::string root = make_workspace("Examples", {});
    std::string request = make_request(root, "Users", { { "url", httpbin.url("http", "127.0.0.1", "/get?page=1") } });
    open_workspace(root);

    // Saves the response as "First", opens the example from the tree and waits for its tab to be
    // selected before reading the status and the button, which would otherwise be those of the
    // request's tab.
    auto saved = page_run(R"(
        await openRow(args[0]);
        send();
        await settled();
        const button = t.button('Example', q('[data-response-bar]'));
        const tooltip = button.title;
        button.click();
        const box = await t.until(() => q('.dialog'));
        const asked = { title: q('#dialog-title').textContent, message: box.querySelector('.message').textContent,
                        initial: box.querySelector('input').value };
        await t.dialog('First');
        const notice = await info();
        const toggle = await t.until(() => q(`[role=treeitem][data-path="${CSS.escape(args[0])}"] .examples-toggle`));
        toggle.click();
        const row = await t.until(() => q('[data-example]'));
        const listed = row.textContent.replace(/\s+/g, ' ').trim();
        row.click();
        await t.until(() => q('[data-tab-id][aria-selected=true] .title')?.textContent === 'First');
        const shown = await t.until(() => q('[data-status]')?.textContent);
        const stored = t.button('Example', q('[data-response-bar]'));
        return { tooltip, asked, notice, listed, shown, storedEnabled: !stored.disabled, storedTooltip: stored.title };)",
        { request });
    EXPECT_EQ(saved["tooltip"], "Save this request and response as an example");
    EXPECT_EQ(saved["asked"]["title"], "Save example");
    EXPECT_EQ(saved["asked"]["message"], "Saved to the workspace next to the request. Secrets are redacted.");
    EXPECT_EQ(saved["asked"]["initial"], "200 OK");
    EXPECT_EQ(saved["notice"], "Example saved");
    // The script folds each run of whitespace into one space, so the text does not depend on how
    // the row is laid out.
    EXPECT_EQ(saved["listed"], "200 First");
    EXPECT_EQ(saved["shown"], "200 OK");
    // The tab now in front shows a stored example and not the saved request, so the same button is
    // expected disabled, with a tooltip that gives the reason.
    EXPECT_FALSE(saved["storedEnabled"].get<bool>());
    EXPECT_EQ(saved["storedTooltip"], "Save the request to the workspace first to add examples");

    // The history entry of the same send goes next to the request that sent it.
    auto added = page_run(R"(
        (await t.until(() => [...document.querySelectorAll('[data-history] .day')][0])).click();
        const entry = await t.until(() => q('[data-history-entry]'));
        entry.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 300 }));
        await t.menuChoose('Add as example');
        const box = await t.until(() => q('.dialog'));
        const asked = { title: q('#dialog-title').textContent, message: box.querySelector('.message').textContent,
                        initial: box.querySelector('input').value };
        await t.dialog();
        await info();
        await t.until(() => document.querySelectorAll('[data-example]').length === 2);
        return asked;)");
    EXPECT_EQ(added["title"], "Add as example");
    EXPECT_EQ(added["message"], "Saved next to “Users”. Secrets are redacted.");
    // The suggested name differs by route: the status line from the response bar, the request's
    // name from history. The dialog is confirmed without typing, so "Users" becomes the example's
    // name, which the last check of this test relies on.
    EXPECT_EQ(added["initial"], "Users");
    // Asking the core by the request's path shows that both examples were filed under this
    // request, whichever way they were added.
    auto metas = invoke("load_example_metas", { { "path", request } });
    ASSERT_EQ(metas.size(), 2u) << metas.dump();
    EXPECT_EQ(metas[0]["status"], 200);

    // Renaming and deleting go through the row's menu.
    auto names = page_run(R"(
        const menu = async (label) => {
          const row = await t.until(() => [...document.querySelectorAll('[data-example]')].find((r) => r.textContent.includes('First')
            || r.textContent.includes('Renamed')));
          row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 200 }));
          await t.menuChoose(label);
        };
        await menu('Rename');
        await t.dialog('Renamed');
        await t.until(() => [...document.querySelectorAll('[data-example]')].some((r) => r.textContent.includes('Renamed')));
        await menu('Delete');
        const title = (await t.until(() => q('#dialog-title'))).textContent;
        await t.dialog();
        await t.until(() => document.querySelectorAll('[data-example]').length === 1);
        return { title, left: q('[data-example]').textContent.replace(/\s+/g, ' ').trim() };)");
    EXPECT_EQ(names["title"], "Delete example “Renamed”?");
    // The menu helper finds its row by "First" or "Renamed", so it works before and after the
    // rename and cannot hit the example called "Users", which must be the one left.
    EXPECT_EQ(names["left"], "200 Users");
}

TEST_F(Sending, CopyAsCodeResolvesTheRequestAndReportsTheFormat)
{
    std::string root = make_workspace("Copy", {});
    // No server is started for this test: copying has to build the command from the request
    // without sending it.
    std::string request = make_request(root, "Users", { { "url", "http://127.0.0.1:9/users" } });
    open_workspace(root);
    // The notice of the first copy may still be showing when the second is made, so the wait
    // accepts only a text that has not been seen yet.
    auto notices = page_run(R"(
        await openRow(args[0]);
        const seen = [];
        for (const label of ['Copy as cURL', 'Copy as wget']) {
          t.button('Copy as code').click();
          await t.menuChoose(label);
          seen.push(await t.until(() => { const n = q('[data-notice=info]')?.textContent; return n && !seen.includes(n) && n; }));
        }
        return seen;)",
        { request });
    EXPECT_EQ(notices, nlohmann::json({ "Copied as curl", "Copied as wget" }));
}

TEST_F(Sending, EachKindOfBodyOffersItsOwnTools)
{
    auto httpbin = start_httpbin();
    // `body_start` is compared with the first line of the body viewer. For a binary response that
    // line is a placeholder and not the bytes themselves.
    struct Case {
        const char* name;
        const char* path;
        bool json_tools; // the pretty/raw switch and the filter
        bool preview;
        const char* body_start;
    };
    const Case cases[] = {
        { "json", "/anything/x?a=1", true, false, "{" },
        { "binary", "/image/png", false, false, "[binary body — " },
        { "html", "/html", false, true, "<!DOCTYPE html>" },
        { "plain", "/robots.txt", false, false, "User-agent: *" },
    };
    std::string root = make_workspace("Bodies", {});
    std::vector<std::string> paths;
    for (const auto& c : cases)
        paths.push_back(make_request(root, c.name, { { "url", httpbin.url("http", "127.0.0.1", c.path) } }));
    open_workspace(root);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // The body tab is clicked first, so the check does not depend on which view a response
        // opens in. The tools are looked for only after the viewer has a line, when the pane has
        // been drawn.
        auto seen = page_run(R"(
            await openRow(args[0]);
            send();
            await settled();
            q('[data-view-tab=body]').click();
            const body = await t.until(() => q('[data-body-viewer] .cm-line')?.textContent);
            return { body, pretty: !!t.button('Pretty'), filter: !!q('[aria-label="Filter the JSON"]'),
                     preview: !!q('[data-view-tab=preview]') };)",
            { paths[i] });
        EXPECT_EQ(seen["pretty"], c.json_tools);
        EXPECT_EQ(seen["filter"], c.json_tools);
        EXPECT_EQ(seen["preview"], c.preview);
        EXPECT_EQ(seen["body"].get<std::string>().rfind(c.body_start, 0), 0u) << seen["body"];
    }

    // The filter picks from the pretty body and says what is wrong with an expression.
    auto filtered = page_run(R"(
        await openRow(args[0]);
        q('[aria-label="Filter the JSON"]').click();
        const field = await t.until(() => q('[data-json-filter]'));
        const focused = document.activeElement === field;
        const read = async (text) => {
          t.type(field, text);
          await t.frame(); await t.frame();
          return { text: [...document.querySelectorAll('[data-body-viewer] .cm-line')].map((l) => l.textContent).join('\n'),
                   note: q('[data-filter-note]')?.textContent ?? null };
        };
        const results = [await read('.args.a'), await read('..a'), await read('[')];
        field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        await t.frame();
        return { focused, results, closed: !q('[data-json-filter]') };)",
        { paths[0] });
    EXPECT_TRUE(filtered["focused"].get<bool>());
    // Query values are strings, so a=1 is echoed as "1", and the filter prints it as JSON with its
    // quotes.
    EXPECT_EQ(filtered["results"][0]["text"], "\"1\"");
    // Two dots search at every depth and give an array of the matches, even for a single one; the
    // note counts them.
    EXPECT_EQ(filtered["results"][1]["text"], "[\n  \"1\"\n]");
    EXPECT_EQ(filtered["results"][1]["note"], "1 item");
    // Positions count from 1: the lone "[" is at 1, so the missing index is reported at 2, just
    // past the end of the text.
    EXPECT_EQ(filtered["results"][2]["note"], "Expected an index, \"key\" or * at position 2");
    EXPECT_TRUE(filtered["closed"].get<bool>());
}

TEST_F(Sending, MarkupInAResponseIsShownAsText)
{
    auto httpbin = start_httpbin();
    std::string root = make_workspace("Markup", {});
    const std::string markup = "<b>bold</b><img src=x>";
    // httpbin sets each query parameter as a response header and also repeats it in its JSON body,
    // so one send brings the markup to both the headers view and the body view. The
    // percent-encoded value decodes to exactly `markup`.
    std::string request = make_request(root, "Echo",
        { { "url", httpbin.url("http", "127.0.0.1", "/response-headers?X-Markup=%3Cb%3Ebold%3C%2Fb%3E%3Cimg%20src%3Dx%3E") } });
    open_workspace(root);
    auto seen = page_run(R"(
        await openRow(args[0]);
        send();
        await settled();
        const pane = q('[data-response]');
        const body = await t.until(() => q('[data-body-viewer] .cm-content')?.textContent);
        q('[data-view-tab=headers]').click();
        await t.frame();
        const row = [...document.querySelectorAll('[data-view=headers] tr')].find((r) => r.querySelector('th').textContent.toLowerCase() === 'x-markup');
        return { header: row?.querySelector('td').textContent, elements: pane.querySelectorAll('b, img').length, body };)",
        { request });
    EXPECT_EQ(seen["header"], markup);
    // Had the header been inserted as HTML, the pane would now hold a b and an img element. The
    // count is taken after the headers view has been opened, so that view is covered.
    EXPECT_EQ(seen["elements"], 0);
    // The markup has no quotes or backslashes, so it stands in the JSON body unescaped and can be
    // searched for as it is.
    EXPECT_NE(seen["body"].get<std::string>().find(markup), std::string::npos) << seen["body"];
}

}
}
