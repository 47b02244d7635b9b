// The dialogs that edit what belongs to the machine, driven in the real
// program: the terms gate, the request defaults, the registered client
// certificates, the cookie jar and the update check against a loopback feed.

#include "frontend.h"

#include "../engine/pki.h"
#include "../vars/keyring_peer.h"
#include "support/file_text.h"
#include "support/process.h"

#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Opens an entry of the app menu.
constexpr const char* APP_MENU = R"JS(
  document.querySelector('[aria-label=Menu]').click();
  await t.menuChoose(args[0]);
  return await t.until(() => document.querySelector('[data-modal]:not([data-modal=terms])')?.dataset.modal);
)JS";

// Fixture for the terms gate. It turns acceptance off in the shared options, so a start shows the
// gate unless an earlier start in the same home has recorded an agreement.
class TermsGate : public FrontEnd {
protected:
    // The base setup runs first and the option is changed after it, before the test makes its
    // first start().
    static void SetUpTestSuite()
    {
        FrontEnd::SetUpTestSuite();
        s_options.terms_accepted = false;
    }
    // The path hangs off the suite's home, so it is only valid once the base setup has created
    // s_home.
    static fs::path terms_file() { return app_data_folder(s_home->path()) / "terms-acceptance.json"; }
};

// One home serves three starts in a fixed order: decline, agree, then look again. The first must
// leave nothing behind for the second to show the gate, and the third relies on the file written
// by the second.
TEST_F(TermsGate, DecliningWritesNothingAndAgreeingLastsAcrossRestarts)
{
    start();
    auto gate = run(R"(
      const gate = await t.until(() => document.querySelector('[data-modal=terms]'));
      return { text: gate.textContent, agreeDisabled: t.button('Agree & continue', gate).disabled };)");
    EXPECT_NE(gate["text"].get<std::string>().find("Welcome to Quoll"), std::string::npos);
    EXPECT_NE(gate["text"].get<std::string>().find("I have read and agree to the Terms of Use and Privacy Policy."),
        std::string::npos);
    // The box starts unticked, so the button must not be usable yet; the second start ticks it.
    EXPECT_EQ(gate["agreeDisabled"], true);
    // The window goes at once; the driver may lose the page mid-answer.
    try {
        // The click is put off by 50 ms so that the script can return its answer before the window
        // closes. If the connection drops even so, the exception is expected and swallowed.
        page().run("setTimeout(() => window.__t.button('Decline & quit').click(), 50); return true;");
    } catch (const std::exception&) {
    }
    // There is no page left to wait on, so a fixed pause gives the program time to quit.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    bool gone = false;
    try {
        auto answer = page().run("return !!document.querySelector('[data-modal=terms]');");
        // A closed window shows up in one of two ways: the driver throws, or it answers with an
        // object holding "error" or "message". A plain true or false means a page still replied;
        // contains() is false for it, so `gone` stays false.
        gone = answer.contains("error") || answer.contains("message");
    } catch (const std::exception&) {
        gone = true;
    }
    EXPECT_TRUE(gone) << "the window is still there";
    EXPECT_FALSE(fs::exists(terms_file()));

    start();
    // The frame between ticking the box and clicking lets the page enable the button; a click on a
    // disabled button would do nothing and the wait for the gate to vanish would run out.
    auto agreed = run(R"(
      const gate = await t.until(() => document.querySelector('[data-modal=terms]'));
      gate.querySelector('input[type=checkbox]').click();
      await t.frame();
      t.button('Agree & continue', gate).click();
      await t.until(() => !document.querySelector('[data-modal=terms]'));
      return await window.__QUOLL__.invoke('terms_accepted', {});)");
    EXPECT_EQ(agreed, true);
    ASSERT_TRUE(fs::exists(terms_file()));
    EXPECT_NE(read_file_text(terms_file()).find("\"version\""), std::string::npos);

    start();
    // Something that should not appear cannot be waited for. The script asks the program for its
    // answer first, allows the page 300 ms to act on it, and then looks once.
    auto after = run(R"(
      await window.__QUOLL__.invoke('terms_accepted', {});
      await t.sleep(300);
      return !!document.querySelector('[data-modal=terms]');)");
    EXPECT_EQ(after, false);
}

// Fixture for the settings, certificate and cookie dialogs. The program is pointed at the session
// bus of a private keyring, which keeps the tests off the keyring of whoever runs them.
class MachineDialogs : public FrontEnd {
protected:
    static void SetUpTestSuite()
    {
        FrontEnd::SetUpTestSuite();
        // A failed assertion returns from this function at once, so the bus address below is only
        // set when the keyring is ready.
        ASSERT_TRUE(KeyringPeer::shared().ready()) << "no private gnome-keyring could be started";
        s_options.environment = { { "DBUS_SESSION_BUS_ADDRESS", KeyringPeer::shared().address() } };
    }

    // Asks the program rather than the page, so a test sees what was stored and not merely what a
    // field shows.
    static nlohmann::json prefs() { return invoke("get_app_prefs", nlohmann::json::object()); }
};

TEST_F(MachineDialogs, TimeoutOfZeroIsKeptAndNonsenseIgnored)
{
    EXPECT_EQ(run(APP_MENU, { "Settings…" }), "settings");
    // '0' goes in first on purpose: if one of the later texts were accepted, it would replace the
    // stored 0 and the check below would fail. For example, '1.5' cut down to 1 would be caught.
    // The pause lets each change be handled before the next, and field() looks the input up afresh
    // each time instead of holding an element the page may have replaced.
    run(R"(
      const box = document.querySelector('[data-modal=settings]');
      const field = () => box.querySelector('[data-pref=timeoutMs]');
      if (!field().disabled || field().value !== '30000') throw new Error('the unset timeout shows ' + field().value);
      t.button('Override', box).click();
      await t.until(() => !field().disabled);
      for (const text of ['0', '-5', 'abc', '1.5']) {
        field().value = text;
        field().dispatchEvent(new Event('change', { bubbles: true }));
        await t.sleep(300);
      })");
    EXPECT_EQ(prefs()["timeoutMs"], 0);

    // A new program reads it back from the preferences file.
    start();
    // The selector skips a disabled field, so the wait ends only when the page treats the timeout
    // as overridden. That shows a stored 0 is not mistaken for "unset", which would leave the
    // field disabled at 30000.
    auto shown = run(R"(
      t.key(',', { ctrlKey: true });
      const box = await t.until(() => document.querySelector('[data-modal=settings]'));
      const field = await t.until(() => box.querySelector('[data-pref=timeoutMs]:not(:disabled)'));
      return { value: field.value, disabled: field.disabled };)");
    EXPECT_EQ(shown, (nlohmann::json { { "value", "0" }, { "disabled", false } }));
    run(R"(
      const box = document.querySelector('[data-modal=settings]');
      t.button('Use default', box).click();
      await t.until(() => box.querySelector('[data-pref=timeoutMs]').disabled);)");
    // Null stands for "no override" and differs from 0, which is a value in its own right.
    EXPECT_TRUE(prefs()["timeoutMs"].is_null());
}

TEST_F(MachineDialogs, AnExactHostBeatsAWildcardForItsPortOnly)
{
    // The workspace and its request exist only to give resolve_tls a root and a path to work from.
    auto root = make_workspace("certs", {});
    auto request = invoke("create_request", { { "dir", root }, { "name", "Ping" }, { "protocol", "http" } });
    ASSERT_TRUE(request.is_string()) << request.dump();
    EXPECT_EQ(run(APP_MENU, { "Certificates…" }), "certificates");
    // A host with a scheme is tried first to see the problem text and the blocked Save, then the
    // same entry is corrected to the wildcard. The wildcard is entry 0 and the exact host entry 1,
    // so a lookup that took the first match would fail the first case. The exact host is typed in
    // mixed case to show that case does not matter.
    auto edited = run(R"(
      const box = document.querySelector('[data-modal=certificates]');
      const entry = (i) => box.querySelector(`[data-entry="${i}"]`);
      const fill = (i, host, ca) => {
        t.type(entry(i).querySelector('[aria-label=Host]'), host);
        t.type(entry(i).querySelector('[aria-label="CA bundle"]'), ca);
      };
      (await t.until(() => !t.button('Add certificate', box).disabled && t.button('Add certificate', box))).click();
      await t.until(() => entry(0));
      fill(0, 'https://x.example.test', '/certs/wild.pem');
      await t.frame();
      const refused = { problem: entry(0).querySelector('.problem')?.textContent, save: t.button('Save', box).disabled };
      fill(0, '*.example.test', '/certs/wild.pem');
      t.button('Add certificate', box).click();
      await t.until(() => entry(1));
      fill(1, 'API.Example.test:8443', '/certs/exact.pem');
      await t.frame();
      t.button('Save', box).click();
      await t.until(() => t.button('Done', box));
      return refused;)");
    EXPECT_EQ(edited, (nlohmann::json { { "problem", "Host only — drop the scheme" }, { "save", true } }));

    struct Case {
        const char* target;
        const char* ca;
    };
    // The first two match the exact entry in either case. The third has no port, so it means 443
    // and not 8443, and falls to the wildcard; the fourth has the right port but another host. The
    // last shows that *.example.test does not cover example.test itself.
    const Case cases[] = {
        { "https://api.example.test:8443/v1", "/certs/exact.pem" },
        { "https://API.EXAMPLE.TEST:8443", "/certs/exact.pem" },
        { "https://api.example.test/", "/certs/wild.pem" },
        { "https://other.example.test:8443", "/certs/wild.pem" },
        { "https://example.test", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The request's own settings, the globals and the locals are all empty, so a CA path can
        // only come from the entries saved above.
        auto tls = invoke("resolve_tls",
            { { "root", root }, { "path", request }, { "target", c.target }, { "tls", nlohmann::json::object() },
                { "globals", nlohmann::json::array() }, { "local", nlohmann::json::array() } });
        // A missing caCertPath reads as "", which is what the case without a match expects.
        EXPECT_EQ(tls.value("caCertPath", ""), c.ca) << tls.dump();
    }

    // Opened again, the saved entries show their summaries.
    run("t.key('Escape'); await t.until(() => !document.querySelector('[data-modal]:not([data-modal=terms])'));");
    EXPECT_EQ(run(APP_MENU, { "Certificates…" }), "certificates");
    auto summaries = run(R"(
      const box = document.querySelector('[data-modal=certificates]');
      await t.until(() => box.querySelectorAll('.summary').length === 2);
      return [...box.querySelectorAll('.summary')].map((s) => s.textContent);)");
    EXPECT_EQ(summaries, (nlohmann::json { "CA bundle", "CA bundle" }));
}

TEST_F(MachineDialogs, CookiesAreSetListedDeletedAndCleared)
{
    // A program of its own: a dialog an earlier test left open would keep
    // the palette from opening this one.
    start();
    // The jar may hold cookies from before this start; the script waits for the empty notice and
    // the check below expects exactly one entry.
    run("await window.__QUOLL__.invoke('clear_cookies', {});");
    // Set is pressed with empty fields first to see the refusal. The second try has blanks around
    // the domain and name and only a blank as path: they must be trimmed, with the path becoming
    // "/", while the space inside the value stays.
    auto listed = run(R"(
      await t.until(() => !document.querySelector('[data-modal]:not([data-modal=terms])'));
      document.querySelector('[aria-label="Command palette"]').click();
      const input = await t.until(() => document.querySelector('[aria-label="Command palette"][role=combobox]'));
      t.type(input, 'Manage cookies');
      await t.frame();
      t.key('Enter');
      const box = await t.until(() => document.querySelector('[data-modal=cookies]'));
      await t.until(() => box.textContent.includes('No cookies stored.'));
      const field = (label) => box.querySelector(`[aria-label="${label}"]`);
      t.button('Set', box).click();
      await t.until(() => box.textContent.includes('Domain and name are required'));
      t.type(field('Domain'), ' shop.example.test ');
      t.type(field('Path'), ' ');
      t.type(field('Name'), ' sid ');
      t.type(field('Value'), 'abc 123');
      t.button('Set', box).click();
      await t.until(() => box.querySelector('[data-cookie=sid]'));
      return { domain: box.querySelector('.group h3').textContent, fields: [...box.querySelectorAll('[data-cookie=sid] span')].map((s) => s.textContent) };)");
    auto jar = invoke("cookies_list", nlohmann::json::object());
    ASSERT_EQ(jar.size(), 1u) << jar.dump();
    EXPECT_EQ(jar[0]["name"], "sid");
    EXPECT_EQ(jar[0]["path"], "/");
    EXPECT_EQ(jar[0]["value"], "abc 123");
    auto domain = jar[0]["domain"].get<std::string>();
    // Only the typed host has to be contained, which leaves room for the form the jar stores it
    // in. The dialog must then show exactly that stored form.
    EXPECT_NE(domain.find("shop.example.test"), std::string::npos) << domain;
    EXPECT_EQ(listed["domain"], domain);
    EXPECT_EQ(listed["fields"][0], "sid");
    EXPECT_EQ(listed["fields"][1], "abc 123");
    EXPECT_EQ(listed["fields"][2], "/");

    // Deleting takes two clicks: the row's button opens a confirmation, whose own button removes
    // the cookie. A wrong question is thrown as an error so that its text appears in the failure.
    run(R"(
      const box = document.querySelector('[data-modal=cookies]');
      t.button('Delete', box.querySelector('[data-cookie=sid]')).click();
      const confirm = await t.until(() => document.querySelector('.dialog'));
      if (!confirm.textContent.includes(`Delete cookie "sid" from ${args[0]}?`)) throw new Error(confirm.textContent);
      t.button('Delete', confirm).click();
      await t.until(() => box.textContent.includes('No cookies stored.'));)",
        { domain });
    // The jar is read as well, since an emptied list in the dialog alone would not prove the
    // cookie gone.
    EXPECT_TRUE(invoke("cookies_list", nlohmann::json::object()).empty());
}

// The maker's feed replaced by one on 127.0.0.1 with a throw-away CA; every
// request it serves is logged.
class Updates : public FrontEnd {
protected:
    // The order matters: the certificates and the manifest must exist before nginx starts, and the
    // port must be known before the feed address can be put into the options.
    static void SetUpTestSuite()
    {
        FrontEnd::SetUpTestSuite();
        s_pki = new Pki(make_pki());
        auto site = s_home->path() / "feed";
        fs::create_directories(site / "latest");
        // The version is high enough to count as newer than the program under test. The notes mix
        // markdown with an img tag whose handler would change the page title, so the test can tell
        // whether it was rendered as an element or shown as text.
        nlohmann::json manifest { { "version", "99.0.0" },
            { "notes", "Faster **start**.\n\n- <img src=x onerror=\"document.title='owned'\">\n- `code` and *more*" },
            { "url", "https://127.0.0.1/none.bin" }, { "signature", "none" } };
        // The temporary stream closes at the end of the statement, so the manifest is fully
        // written before the server can be asked for it.
        std::ofstream(site / "latest/latest.json") << manifest.dump();
        int port = free_port();
        s_feed = new Peer(start_nginx(s_home->path() / "nginx",
            "server { listen 127.0.0.1:@PORT@ ssl; ssl_certificate " + s_pki->path("server.pem").string()
                + "; ssl_certificate_key " + s_pki->path("server.key").string() + "; root " + site.string()
                + "; access_log " + access_log().string() + "; }",
            port));
        s_options.environment = { { "QUOLL_UPDATE_FEED",
                                      "https://127.0.0.1:" + std::to_string(port) + "/latest/latest.json" },
            { "QUOLL_UPDATE_ROOTS", s_pki->path("ca.pem").string() } };
    }
    // The base teardown comes first, then the server, then the certificates it was given. The
    // directory is removed while s_pki still holds its path, and a failed removal is ignored
    // rather than thrown.
    static void TearDownTestSuite()
    {
        FrontEnd::TearDownTestSuite();
        delete s_feed;
        std::error_code ignored;
        fs::remove_all(s_pki->dir, ignored);
        delete s_pki;
    }
    static fs::path access_log() { return s_home->path() / "feed-access.log"; }
    // Counts the log lines that name latest.json, so a request for something else does not add to
    // it. A log that cannot be opened counts as 0.
    static size_t feed_requests()
    {
        std::ifstream in(access_log());
        size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            lines += line.find("latest.json") != std::string::npos;
        return lines;
    }
    // Stores the last successful check as `hours` before the page's now.
    static void last_check_hours_ago(int hours)
    {
        run("localStorage.setItem('quoll:lastUpdateCheck', String(Date.now() - args[0] * 3600 * 1000));", { hours });
    }
    // How long after it starts the page makes its quiet check, as the page
    // itself has it.
    static int quiet_check_delay_ms()
    {
        // The delay is read from the page's source, so the wait follows when that constant
        // changes.
        std::string source = read_file_text(QUOLL_SOURCE_DIR "/ui/src/lib/dialogs/updates.ts");
        std::smatch found;
        if (!std::regex_search(source, found, std::regex(R"(QUIET_CHECK_DELAY_MS = (\d+);)")))
            ADD_FAILURE() << "the page's quiet-check delay is not where it was";
        // Without a match the failure is already recorded and 0 is returned, because found[1]
        // would be an empty text that stoi throws on.
        return found.empty() ? 0 : std::stoi(found[1]);
    }
    // Returns once the page has made its quiet check or decided against it:
    // the page set its timer for the check as it started, and a timer of the
    // same delay set afterwards fires after it.
    static void pass_the_quiet_check()
    {
        run("await new Promise((done) => setTimeout(done, args[0]));", { quiet_check_delay_ms() });
    }

    static inline Pki* s_pki = nullptr;
    static inline Peer* s_feed = nullptr;
};

TEST_F(Updates, TheQuietCheckWaitsADayThenShowsTheOffer)
{
    start();
    // The first page's own quiet check (none was ever made) finds the update;
    // once it is shown the check is over, before the stored time is set.
    run(R"(
      await t.until(() => document.querySelector('[data-modal=update]'), 15000);
      t.button('Later').click();)");
    // One hour short of a day, so the next start must stay quiet.
    last_check_hours_ago(23);
    // The program is about to be replaced, and the new one has to find the stored time.
    let_storage_settle();
    // Emptying the log drops the first page's request, so the counts below start from 0. nginx
    // appends to its log and can go on writing to the emptied file.
    std::ofstream(access_log(), std::ios::trunc).close();

    start();
    pass_the_quiet_check();
    // The count means something only because the moment for the quiet check has passed; earlier it
    // would be 0 in any case.
    EXPECT_EQ(feed_requests(), 0u);
    EXPECT_EQ(run("return !!document.querySelector('[data-modal=update]');"), false);

    // One hour over a day. A reload is enough here, as the page reads the stored time and sets its
    // timer again when it loads.
    last_check_hours_ago(25);
    reload();
    auto offer = run(R"(
      const box = await t.until(() => document.querySelector('[data-modal=update]'), 15000);
      const notes = box.querySelector('[data-field=release-notes]');
      return { title: box.querySelector('h2').textContent, text: box.querySelector('p').textContent,
        injected: !!notes.querySelector('img'), title2: document.title, notes: [...notes.querySelectorAll('p, li')].map((e) => e.textContent.trim()).join(' | '),
        strong: notes.querySelector('strong')?.textContent, code: notes.querySelector('code')?.textContent,
        checked: Date.now() - Number(localStorage.getItem('quoll:lastUpdateCheck')) };)");
    EXPECT_EQ(offer["title"], "Update available");
    // A position of 0 means the text begins this way; the installed version that follows is left
    // open.
    EXPECT_EQ(offer["text"].get<std::string>().find("Quoll 99.0.0 is available (you have "), 0u) << offer["text"];
    EXPECT_EQ(offer["injected"], false);
    EXPECT_NE(offer["title2"], "owned");
    // The markdown marks are gone, while the img tag survives as plain text in its list item.
    EXPECT_EQ(offer["notes"], "Faster start. | <img src=x onerror=\"document.title='owned'\"> | code and more");
    EXPECT_EQ(offer["strong"], "start");
    EXPECT_EQ(offer["code"], "code");
    // The stored time has moved from 25 hours ago to within the last minute, so the check renewed
    // it.
    EXPECT_LT(offer["checked"].get<double>(), 60000);
    EXPECT_EQ(feed_requests(), 1u);

    // A reporting check runs however recent the last one was.
    auto again = run(R"(
      t.button('Later').click();
      await t.until(() => !document.querySelector('[data-modal=update]'));
      document.querySelector('[aria-label=Menu]').click();
      await t.menuChoose('Check for Updates…');
      const box = await t.until(() => document.querySelector('[data-modal=update]'), 15000);
      return box.querySelector('h2').textContent;)");
    EXPECT_EQ(again, "Update available");
    // One more request than before, moments after the last check, when a quiet check would have
    // been held back.
    EXPECT_EQ(feed_requests(), 2u);
}

}
}
