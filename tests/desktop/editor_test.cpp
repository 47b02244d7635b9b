// The request editor end to end: real workspaces, the real program, a real
// keyring on a private session bus for the values that go to the vault, and
// the saved files read back from disk.
#include "frontend.h"
#include "window_pixels.h"

#include "support/file_text.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Editor helpers on top of the page helpers: fields, table rows and tabs of
// the active request editor.
constexpr const char* EDITOR_HELPERS = R"JS(
  const e = {
    root: () => document.querySelector('[data-view=request-editor]'),
    field: (name) => e.root().querySelector(`[data-field="${name}"]`),
    rows: (table) => [...e.root().querySelectorAll(`[data-table="${table}"] .row`)].map((r) => ({
      key: r.querySelector('[data-field=key]').value, value: r.querySelector('[data-field=value]').value,
      enabled: r.querySelector('input[type=checkbox]').checked })),
    row: (table, i) => e.root().querySelectorAll(`[data-table="${table}"] .row`)[i],
    async setCell(table, i, part, text) {
      t.type(e.row(table, i).querySelector(`[data-field=${part}]`), text);
      await t.frame();
    },
    async tick(table, i, on) {
      const box = e.row(table, i).querySelector('input[type=checkbox]');
      box.checked = on;
      box.dispatchEvent(new Event('change', { bubbles: true }));
      await t.frame();
    },
    async tab(id) {
      e.root().querySelector(`[data-editor-tab=${id}]`).click();
      await t.until(() => e.root().querySelector(`[data-pane=${id}]`));
      await t.frame();
    },
    marker: (id) => {
      const m = e.root().querySelector(`[data-editor-tab=${id}] .marker`);
      return m ? { kind: m.dataset.marker, tooltip: m.title || null } : null;
    },
    async setUrl(text) {
      t.type(e.field('url'), text);
      await t.frame();
    },
    async newRequest() {
      document.body.focus();
      t.key('t', { ctrlKey: true });
      await t.until(() => e.root() && e.field('url').value === '');
      await t.frame();
    },
    async open(path, folder) {
      if (folder) { (await t.row(folder)).click(); await t.frame(); }
      (await t.row(path)).click();
      await t.until(() => e.root() && document.querySelector(`[data-view=tab][data-path="${CSS.escape(path)}"]`));
      await t.frame();
    },
    code: (field) => document.querySelector(`[data-field="${field}"] .cm-content`),
    async typeCode(field, text) {
      const content = e.code(field);
      content.focus();
      document.execCommand('insertText', false, text);
      await t.sleep(50);
      await t.frame();
    },
    async radio(label) {
      const input = [...e.root().querySelectorAll('label')].find((l) => l.textContent.trim() === label).querySelector('input');
      input.click();
      await t.frame();
    },
    activeTab: () => t.tabs().find((x) => x.active),
    dirty: () => !!document.querySelector('[role=tab][aria-selected=true] .dirty, [role=tab][aria-selected=true] [data-dirty=true]'),
    saveTitle: () => e.root().querySelector('[data-action=save]').title,
    notices: () => document.body.innerText,
  };
)JS";

std::string read_file(const fs::path& path)
{
    return quoll::test::read_file_text(path);
}

// Fixture for tests that act on the request editor as a user would and then compare the page with
// the saved file or with the core's own answer. A test usually makes a workspace, opens it in the
// page, finds a request's path through the core and passes that path to a script. The page and its
// storage are shared between tests, so those that change stored settings put them back and reload.
class RequestEditor : public KeyringFrontEnd {
protected:
    // Puts the definition of `e` in front of the script, so each call has its own helpers and only
    // the page keeps state from one call to the next. The helpers use `t`, which this file does
    // not define, so `run` has to supply it.
    static nlohmann::json edit(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        return run(std::string(EDITOR_HELPERS) + script, std::move(arguments));
    }

    // The path of the request named `name` directly under `folder`.
    static std::string request_path(const std::string& root, const std::string& name)
    {
        // Here `invoke` gives the command's value directly. The answer to opening a workspace
        // includes its tree of nodes, which is all that is used of it.
        auto ws = invoke("open_workspace", { { "root", root } });
        // Searches depth first in the order of the listing, and the first match wins, so a name
        // used in two folders gives the one listed earlier. An empty string means not found. It is
        // a `std::function` because a lambda held in `auto` could not call itself by name.
        std::function<std::string(const nlohmann::json&)> find = [&](const nlohmann::json& nodes) -> std::string {
            for (const auto& node : nodes) {
                // Type and name must both match, so a folder with the same name as the request is
                // searched and not returned.
                if (node["type"] == "request" && node["name"] == name)
                    return node["path"];
                // An empty result from a subfolder does not end the search; it goes on with the
                // next sibling.
                if (node["type"] == "folder")
                    if (auto found = find(node["nodes"]); !found.empty())
                        return found;
            }
            return "";
        };
        return find(ws["nodes"]);
    }
};

// The table's cases share one page and one workspace but start from a new request each. The
// secret-access case goes beyond its request, since it changes a setting in the core, and
// therefore switches that setting off again before it returns.
TEST_F(RequestEditor, TheEditorKeepsItsPartsInStepAsTheUserEdits)
{
    // The root is also an expected value: the tooltip of `workspaceDir` must show this path. The
    // request `Saved` is used in the last part alone.
    std::string root = make_workspace("Edges", { "Saved" });
    open_workspace(root);
    std::string saved = request_path(root, "Saved");
    // The name labels a failure, the script ends by returning what it saw, and that value must
    // equal `expected` as a whole.
    struct Case {
        const char* name;
        const char* script;
        nlohmann::json expected;
    };
    // In the first case `a=1&b=2` gives two rows and a blank one to type into. Unticking `a` takes
    // it out of the URL but keeps its row in place, so adding `&c` gives a (off), b, c and the
    // blank row. In the second, text outside the braces is encoded and the reference is not:
    // `{{v}}/2` becomes `{{v}}%2F2` and `a b` becomes `a%20b`. In the third, `{{a}b}}` gets no
    // mark because a single brace breaks it. The certificate case uses `.P12` in capitals to show
    // that the ending is matched in any case.
    const Case cases[] = {
        { "a typed query fills the table; unticking and typing more keep both in step",
            R"(await e.setUrl('https://h/p?a=1&b=2');
               const typed = e.rows('params');
               await e.tick('params', 0, false);
               const unticked = e.field('url').value;
               await e.setUrl(e.field('url').value + '&c');
               return { typed, unticked, more: e.rows('params') };)",
            { { "typed", { { { "key", "a" }, { "value", "1" }, { "enabled", true } }, { { "key", "b" }, { "value", "2" }, { "enabled", true } },
                             { { "key", "" }, { "value", "" }, { "enabled", true } } } },
                { "unticked", "https://h/p?b=2" },
                { "more", { { { "key", "a" }, { "value", "1" }, { "enabled", false } }, { { "key", "b" }, { "value", "2" }, { "enabled", true } },
                              { { "key", "c" }, { "value", "" }, { "enabled", true } }, { { "key", "" }, { "value", "" }, { "enabled", true } } } } } },
        { "table edits keep references unencoded",
            R"(await e.setUrl('{{base}}?x={{v}}');
               await e.setCell('params', 0, 'value', '{{v}}/2');
               await e.setCell('params', 1, 'key', 'y');
               await e.setCell('params', 1, 'value', 'a b');
               return e.field('url').value;)",
            "{{base}}?x={{v}}%2F2&y=a%20b" },
        { "references with blanks are marked, malformed ones are not",
            R"(await e.setUrl('{{ workspaceDir }}/{{ token }}/{{a}b}}');
               await t.frame();
               return [...e.field('url').closest('.varfield').querySelectorAll('.mark')].map((m) =>
                 ({ text: m.textContent, known: m.classList.contains('known'), tip: m.dataset.tip }));)",
            { { { "text", "{{ workspaceDir }}" }, { "known", true }, { "tip", root } },
                { { "text", "{{ token }}" }, { "known", false }, { "tip", "not set" } } } },
        { "switching the body from Raw to Form and back restores the raw text",
            R"(await e.tab('body'); await e.radio('Raw');
               await e.typeCode('raw-body', '{"keep":true}');
               await e.radio('Form'); const form = !!e.root().querySelector('[data-table=form]');
               await e.radio('Raw');
               return { form, text: e.code('raw-body').textContent };)",
            { { "form", true }, { "text", "{\"keep\":true}" } } },
        { "a PKCS#12 client certificate hides the key fields, a PEM one shows them",
            R"(await e.tab('cert');
               t.type(e.field('clientCertPath'), '/certs/Client.P12'); await t.frame();
               const bundle = { password: !!e.field('clientCertPassword'), keyModes: !!e.root().querySelector('[role=radiogroup][aria-label="Client key"]') };
               t.type(e.field('clientCertPath'), '/certs/client.pem'); await t.frame();
               const pem = { keyFile: !!e.field('clientKeyPath'), keyModes: !!e.root().querySelector('[role=radiogroup][aria-label="Client key"]') };
               return { bundle, pem };)",
            { { "bundle", { { "password", true }, { "keyModes", false } } }, { "pem", { { "keyFile", true }, { "keyModes", true } } } } },
        { "only the confirmation phrase, in any case and with blanks, lets scripts read secrets",
            R"(await e.tab('pre');
               const bar = () => e.root().querySelector('[data-secret-access]').dataset.secretAccess;
               t.button('Allow secret access…').click(); await t.dialog('I understand');
               await t.sleep(100);
               const wrong = { bar: bar(), told: e.notices().includes('Not enabled — confirmation phrase didn’t match.') || e.notices().includes("Not enabled — confirmation phrase didn't match.") };
               t.button('Allow secret access…').click(); await t.dialog('i understand the risks ');
               await t.until(() => bar() === 'true');
               const core = await window.__QUOLL__.invoke('scripts_can_read_secrets', {});
               t.button('Disable').click();
               await t.until(() => bar() === 'false');
               return { wrong, core, after: await window.__QUOLL__.invoke('scripts_can_read_secrets', {}) };)",
            { { "wrong", { { "bar", "false" }, { "told", true } } }, { "core", true }, { "after", false } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case begins with an empty URL and untouched tables, whatever the one before it
        // typed. The helper waits for that empty URL before it returns.
        edit("await e.newRequest();");
        EXPECT_EQ(edit(c.script), c.expected);
    }

    SCOPED_TRACE("a trailing blank header row is no change");
    // Typing a key into the single blank row adds a new blank row below it, which makes two.
    // Clearing the key again leaves both rows, now blank, and the editor must still regard the
    // request as unchanged.
    auto blank = edit(R"(await e.open(args[0]); await e.tab('headers');
        await e.setCell('headers', 0, 'key', 'X-Temp');
        const grown = e.rows('headers').length;
        await e.setCell('headers', 0, 'key', '');
        return { grown, rows: e.rows('headers').length, title: e.saveTitle(), dirty: t.tabs().find((x) => x.active) };)",
        { saved });
    EXPECT_EQ(blank["grown"], 2);
    // The table does not shrink back to one row, so the unchanged state cannot come from the row
    // count; blank rows have to be ignored in the comparison.
    EXPECT_EQ(blank["rows"], 2);
    // An edited request would have `(unsaved changes)` added to this title.
    EXPECT_EQ(blank["title"], "Save request");
}

// The folder supplies a header and a timeout, the request has neither, and the markers are read
// before and after the request gets a header of its own.
TEST_F(RequestEditor, InheritedPartsShowHollowAndOwnPartsFullAndSavingWritesTheFile)
{
    std::string root = make_workspace("Markers", {}, { "api" });
    std::string folder = root + "/api";
    // The folder's settings and the request are written through the core before the page opens the
    // workspace, so the page finds them on its first load.
    invoke("save_folder_settings", { { "path", folder },
        { "settings", { { "headers", { { { "key", "X-Team" }, { "value", "core" }, { "enabled", true } } } }, { "timeoutMs", 1234 } } } });
    invoke("create_request", { { "dir", folder }, { "name", "Listed" }, { "protocol", "http" } });
    std::string path = request_path(root, "Listed");
    // Stops here, because the script below would otherwise look for a tree row with an empty path.
    ASSERT_FALSE(path.empty());
    open_workspace(root);
    // `before` is read ahead of any edit, and `after` once the header is typed but before the
    // click on save, so its title still reports unsaved changes. The wait for the plain title at
    // the end is what makes it possible to read the file afterwards. The inherited rows are split
    // at tabs because `innerText` puts one between table cells.
    auto seen = edit(R"(await e.open(args[0], args[1]);
        const before = { headers: e.marker('headers'), settings: e.marker('settings'), params: e.marker('params') };
        await e.tab('headers');
        const inherited = [...e.root().querySelectorAll('[data-inherited="Inherited headers"] tr')].map((r) => r.innerText.split('\t'));
        await e.setCell('headers', 0, 'key', 'X-Own');
        await e.setCell('headers', 0, 'value', 'mine');
        await e.tab('settings');
        const timeoutHint = e.root().querySelector('[data-setting=timeoutMs] .hint').textContent;
        const after = { headers: e.marker('headers'), title: e.saveTitle() };
        e.root().querySelector('[data-action=save]').click();
        await t.until(() => e.saveTitle() === 'Save request');
        return { before, inherited, timeoutHint, after };)",
        { path, folder });
    EXPECT_EQ(seen["before"]["headers"], (nlohmann::json { { "kind", "inherited" }, { "tooltip", "Headers inherited from api" } }));
    EXPECT_EQ(seen["before"]["settings"], (nlohmann::json { { "kind", "inherited" }, { "tooltip", "Timeout / redirects inherited from api" } }));
    // No marker at all, since neither the folder nor the request sets parameters.
    EXPECT_EQ(seen["before"]["params"], nullptr);
    // One row of three cells: key, value and the folder it comes from. The braces build a list of
    // lists because the inner one has three elements; with two strings they would build an object.
    EXPECT_EQ(seen["inherited"], (nlohmann::json { { "X-Team", "core", "api" } }));
    EXPECT_EQ(seen["timeoutHint"], "Inherited from api. 0 disables the timeout.");
    // The full marker replaces the hollow one as soon as the request has its own header. The
    // helper turns an empty title into null, so null means no tooltip.
    EXPECT_EQ(seen["after"]["headers"], (nlohmann::json { { "kind", "own" }, { "tooltip", nullptr } }));
    EXPECT_EQ(seen["after"]["title"], "Save request (unsaved changes)");
    // The checks look for the texts alone, so the layout of the YAML may change without failing
    // them.
    std::string yaml = read_file(path);
    EXPECT_NE(yaml.find("X-Own"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("mine"), std::string::npos) << yaml;
}

TEST_F(RequestEditor, ASavedSecretGoesToTheVaultAndTheFileKeepsOnlyItsReference)
{
    std::string root = make_workspace("Secrets", {});
    open_workspace(root);
    // A distinctive value, so that finding it in the saved file could not be chance.
    const std::string token = "s3cr3t-bearer-9f2c";
    // The token is typed as a plain value first, which shows the warning, then locked, which masks
    // it and removes the warning. A new request has no path, so saving asks for a name, and the
    // tab's path appearing shows that the file exists. The field is then emptied and a placeholder
    // takes the token's place. The script waits for that before it reveals, so the text read at
    // the end is a value fetched again and not what was typed.
    auto seen = edit(R"(await e.newRequest();
        const sendBlank = e.root().querySelector('[data-action=send]').disabled;
        await e.setUrl('https://127.0.0.1/secure');
        const sendReady = !e.root().querySelector('[data-action=send]').disabled;
        await e.tab('auth');
        const type = e.field('authType');
        type.value = 'bearer'; type.dispatchEvent(new Event('change', { bubbles: true })); await t.frame();
        t.type(e.field('token'), args[0]); await t.frame();
        const plain = { warning: !!e.root().querySelector('[data-warning=cleartext]'), lock: e.root().querySelector('[data-action=lock]').title };
        e.root().querySelector('[data-action=lock]').click(); await t.frame();
        const locked = { masked: e.field('token').type, lock: e.root().querySelector('[data-action=lock]').title,
                         warning: !!e.root().querySelector('[data-warning=cleartext]') };
        e.root().querySelector('[data-action=save]').click();
        await t.dialog('Vaulted');
        await t.until(() => e.activeTab()?.path);
        await t.until(() => e.field('token').value === '');
        const after = { placeholder: e.field('token').placeholder, path: e.activeTab().path };
        e.root().querySelector('[data-action=reveal]').click();
        await t.until(() => e.field('token').type === 'text' && e.field('token').value);
        return { sendBlank, sendReady, plain, locked, after, revealed: e.field('token').value, dirty: e.saveTitle() };)",
        { token });
    // Send follows the edited URL: sending reads the request the editor holds.
    EXPECT_EQ(seen["sendBlank"], true);
    EXPECT_EQ(seen["sendReady"], true);
    EXPECT_EQ(seen["plain"]["warning"], true);
    EXPECT_EQ(seen["plain"]["lock"], "Plain value — saved into the workspace file as typed. Click to store encrypted as a secret.");
    // The input's type is what masks it: `password` once locked, `text` after the reveal.
    EXPECT_EQ(seen["locked"]["masked"], "password");
    EXPECT_EQ(seen["locked"]["warning"], false);
    EXPECT_EQ(seen["locked"]["lock"], "Secret — stored encrypted on this device, never in workspace files. Click to store as a plain value.");
    EXPECT_EQ(seen["after"]["placeholder"], "•••••• (stored encrypted)");
    EXPECT_EQ(seen["revealed"], token);
    // Neither the save nor the reveal may count as an edit, although both change what the field
    // holds.
    EXPECT_EQ(seen["dirty"], "Save request");

    // The path is taken from the tab, because the program picks the file's name when it saves.
    std::string path = seen["after"]["path"];
    std::string yaml = read_file(path);
    // The whole file is searched, so the token may not appear under another key either.
    EXPECT_EQ(yaml.find(token), std::string::npos) << yaml;
    std::smatch reference;
    // Accepts the reference with or without single quotes and captures the part between them. It
    // is an assertion because the captured group is used below.
    ASSERT_TRUE(std::regex_search(yaml, reference, std::regex("tokenRef: *'?([0-9a-zA-Z._-]+)'?"))) << yaml;
    EXPECT_NE(yaml.find("https://127.0.0.1/secure"), std::string::npos) << yaml;
    // Closes the circle: the reference in the file leads back to the token that was typed.
    EXPECT_EQ(invoke("get_secret", { { "reference", reference[1].str() } }), token);
}

// A narrow editor keeps its least width, its parts scroll sideways with the
// buttons beside them, each disabled at its end, and the cookie jar opens
// from it.
TEST_F(RequestEditor, ANarrowEditorsPartsScrollWithItsButtons)
{
    std::string root = make_workspace("Buttons", { "Wide" });
    std::string path = request_path(root, "Wide");
    ASSERT_FALSE(path.empty());
    // Asks for a far smaller pane than the editor allows, so the width measured below is its lower
    // limit. It is stored before the workspace opens, so that it is there when the editor is laid
    // out.
    run("localStorage.setItem('quoll:paneSizes', JSON.stringify({ reqPaneFW: 0.01, dock: 'right' }));");
    open_workspace(root);
    // The buttons are looked up anew at each use, so a redrawn one is not missed. A step's target
    // is worked out before the click, from the position at that time: with 280 pixels showing it
    // is 168 further on, with 180 it is 120, because 60 per cent would be just 108. The target is
    // held within the strip's range, and each step waits until it is less than a pixel away. The
    // limit of 20 steps keeps a strip that does not move from looping for ever.
    auto seen = edit(R"(await e.open(args[0]);
        const strip = e.root().querySelector('[aria-label="Request parts"]');
        const left = () => e.root().querySelector('[aria-label="Scroll request parts left"]');
        const right = () => e.root().querySelector('[aria-label="Scroll request parts right"]');
        const width = Math.round(e.root().closest('.editor').getBoundingClientRect().width);
        await t.until(() => right());
        const start = { left: left().disabled, right: right().disabled, scrolled: strip.scrollLeft };
        // Each step goes the larger of 120 pixels and 60 per cent of what
        // shows, and stops at the end.
        const step = async (button, direction) => {
          const target = Math.max(0, Math.min(strip.scrollWidth - strip.clientWidth,
            strip.scrollLeft + direction * Math.max(120, strip.clientWidth * 0.6)));
          button().click();
          await t.until(() => Math.abs(strip.scrollLeft - target) < 1);
        };
        for (let i = 0; i < 20 && strip.scrollLeft + strip.clientWidth < strip.scrollWidth - 1; ++i) await step(right, 1);
        await t.until(() => right().disabled);
        const last = strip.querySelector('[data-editor-tab=settings]').getBoundingClientRect();
        const box = strip.getBoundingClientRect();
        const end = { left: left().disabled, right: right().disabled, lastShown: last.right <= box.right + 1 };
        for (let i = 0; i < 20 && strip.scrollLeft > 0; ++i) await step(left, -1);
        await t.until(() => left().disabled);
        const back = { left: left().disabled, scrolled: strip.scrollLeft };
        e.root().querySelector('[data-action=cookies]').click();
        const cookies = !!(await t.until(() => document.querySelector('[data-modal=cookies]')));
        t.key('Escape');
        await t.until(() => !document.querySelector('[data-modal=cookies]'));
        return { width, start, end, back, cookies };)",
        { path });
    // The least width, in page pixels after rounding.
    EXPECT_EQ(seen["width"], 280);
    EXPECT_EQ(seen["start"], (nlohmann::json { { "left", true }, { "right", false }, { "scrolled", 0 } }));
    // `lastShown` allows one pixel, because edges can fall on fractions.
    EXPECT_EQ(seen["end"], (nlohmann::json { { "left", false }, { "right", true }, { "lastShown", true } }));
    EXPECT_EQ(seen["back"], (nlohmann::json { { "left", true }, { "scrolled", 0 } }));
    EXPECT_EQ(seen["cookies"], true);
    // Stored sizes outlive this test, and the open page still has the narrow layout, so the entry
    // is removed and the page loaded again.
    run("localStorage.removeItem('quoll:paneSizes');");
    reload();
}

// The request parts in a narrow editor scroll sideways, and nothing of that
// scrolling is painted: the webview drew the strip's scrollbar, which shows
// for a while after each scroll, across the dialogs above it. With a dialog
// open, the window is compared with the same strip made unscrollable, before
// and just after the strip scrolls; only a scrollbar can tell them apart.
TEST_F(RequestEditor, ANarrowEditorScrollsItsPartsWithoutDrawingOverADialog)
{
    std::string root = make_workspace("Narrow", { "Slim" });
    std::string path = request_path(root, "Slim");
    ASSERT_FALSE(path.empty());
    auto scratch = s_home->path() / "window.xwd";
    // Three captures alike in the rectangle: the page has settled. With
    // `unlike`, the rectangle must also have changed from it, so that a
    // window not yet repainted does not count as settled.
    auto settled = [&](int x, int y, int w, int h, const WindowPixels* unlike) {
        // The first capture is just the starting point; each later one is compared with the one
        // before it. With captures A, B, B, B the count goes 0, 1, 2 and the last B is returned.
        WindowPixels last = capture_window(*s_display, scratch);
        int alike = 0;
        // At 100 ms each, 300 attempts give the window at least 30 seconds.
        for (int attempt = 0; attempt < 300; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            WindowPixels next = capture_window(*s_display, scratch);
            // An empty capture does not count as alike, and the sizes are checked first so that
            // pixels are compared only between captures of equal size.
            bool same = !next.rgb.empty() && next.width == last.width && next.height == last.height
                && next.differing(last, x, y, w, h) == 0;
            // Without this, a window that has not yet been repainted would give three equal
            // captures of its old content and pass as settled.
            bool moved = !unlike || (next.width == unlike->width && next.differing(*unlike, x, y, w, h) > 0);
            // One differing capture sets the count back to zero, so the matches must follow each
            // other.
            alike = same && moved ? alike + 1 : 0;
            last = std::move(next);
            if (alike == 2)
                return last;
        }
        // A fatal assertion cannot be used here, because it returns no value and this lambda must
        // return a capture. The failure is recorded and the caller goes on with the last picture.
        ADD_FAILURE() << "the window did not settle";
        return last;
    };
    // Both themes are looked at, since a scrollbar hard to tell from one theme's colours can stand
    // out against the other's.
    for (const char* theme : { "dark", "light" }) {
        SCOPED_TRACE(theme);
        run("localStorage.setItem('quoll:theme', args[0]);"
            "localStorage.setItem('quoll:paneSizes', JSON.stringify({ reqPaneFW: 0.01, dock: 'right' }));",
            { theme });
        open_workspace(root);
        // Setting the position to 40 and reading it back shows whether the strip can scroll, and
        // it is put back to 0 before anything is captured. The rectangle is rounded to whole
        // pixels, so a left edge of 12.4 becomes 12 and a width of 279.6 becomes 280. It is used
        // as window coordinates unchanged, which requires the page to start at the window's corner
        // with one page pixel to one window pixel.
        auto strip = edit(R"(await e.open(args[0]);
            const strip = e.root().querySelector('[aria-label="Request parts"]');
            const overflows = strip.scrollWidth > strip.clientWidth;
            strip.scrollLeft = 40;
            const scrolled = strip.scrollLeft > 0;
            strip.scrollLeft = 0;
            await t.frame();
            const r = strip.getBoundingClientRect();
            return { overflows, scrolled, x: Math.floor(r.left), y: Math.floor(r.top), w: Math.ceil(r.width), h: Math.ceil(r.height) };)",
            { path });
        // A strip that fits has no scrollbar to look for, and the comparison below would then pass
        // without testing anything.
        ASSERT_TRUE(strip["overflows"]) << strip;
        EXPECT_TRUE(strip["scrolled"]) << "the strip still scrolls";
        int x = strip["x"], y = strip["y"], w = strip["w"], h = strip["h"];
        // The strip before the dialog opens; it serves to recognise that the window has been
        // repainted since.
        WindowPixels bare = settled(x, y, w, h, nullptr);
        // The dialog's shade covers the strip.
        run(R"(t.key(',', { ctrlKey: true });
            await t.until(() => document.querySelector('[data-modal=settings]'));
            document.querySelector('[aria-label="Request parts"]').style.overflowX = 'hidden';
            await t.frame();)");
        // The reference picture: the shade over a strip that cannot scroll. Passing `bare` makes
        // the wait last until the shade is really painted.
        WindowPixels unscrollable = settled(x, y, w, h, &bare);
        // The strip can scroll again and is moved to 40 and back to 0. Its content then lies where
        // it did in the reference picture, so that a difference cannot come from shifted text.
        run(R"(const strip = document.querySelector('[aria-label="Request parts"]');
            strip.style.overflowX = '';
            strip.scrollLeft = 40;
            await t.frame();
            strip.scrollLeft = 0;
            await t.frame();)");
        // A scrollbar may show for part of the time, so the worst of 15 captures is kept, taken
        // over at least a second and a half.
        size_t most = 0;
        for (int look = 0; look < 15; ++look) {
            most = std::max(most, capture_window(*s_display, scratch).differing(unscrollable, x, y, w, h));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(most, 0u) << "pixels of a scrollbar over the dialog";
        // The dialog must be gone before the next theme's round, which captures the strip
        // uncovered first.
        run(R"(t.key('Escape');
            await t.until(() => !document.querySelector('[data-modal=settings]'));)");
    }
    // Puts the shared page back to the dark theme and normal pane sizes; the reload makes both
    // take effect.
    run("localStorage.setItem('quoll:theme', 'dark'); localStorage.removeItem('quoll:paneSizes');");
    reload();
}

// Which registered certificate applies is the core's to say: for each URL
// the Cert tab shows exactly what `resolve_tls` answers, a scheme without a
// default port included.
TEST_F(RequestEditor, TheRegisteredCertificateShownIsTheOneTheCoreApplies)
{
    // Builds one registered entry in which the CA path is the only certificate field filled in. As
    // each entry gets a different path, the path in an answer tells which entry was chosen.
    auto entry = [](const char* host, const char* ca, bool enabled = true) {
        return nlohmann::json { { "id", "" }, { "host", host }, { "enabled", enabled },
            { "tls", { { "caCertPath", ca }, { "clientCertPath", "" }, { "clientKeyPath", "" },
                         { "clientCertPassword", "" }, { "insecureSkipVerify", false } } } };
    };
    // One host is registered alone and with a port, a wildcard likewise, and one entry is switched
    // off, so a URL can match several at once and the choice between them matters.
    invoke("set_host_certs", { { "certs", { { "entries", {
        entry("api.example.test", "/ca/exact.pem"), entry("api.example.test:8443", "/ca/exact-port.pem"),
        entry("*.example.test", "/ca/wild.pem"), entry("*.example.test:9443", "/ca/wild-port.pem"),
        entry("off.example.test", "/ca/off.pem", false) } } } } });
    std::string root = make_workspace("Registered", { "Target" });
    open_workspace(root);
    std::string path = request_path(root, "Target");
    // The request and its Cert tab are opened once; the loop changes just the URL, and the tab
    // stays open between the calls.
    edit("await e.open(args[0]); await e.tab('cert');", { path });

    // The list varies scheme, port and host: a URL without a scheme, the bare domain next to its
    // wildcard, a deeper subdomain, the switched-off host and one that matches no entry. Which
    // entry applies is not written down here but asked from the core.
    const char* urls[] = { "https://api.example.test/v1", "http://api.example.test:8443/", "ftp://api.example.test/file",
        "ftp://api.example.test:8443/file", "api.example.test:9443", "https://x.example.test:9443", "https://example.test/",
        "https://off.example.test/", "wss://deep.x.example.test/s", "gopher://other.test/" };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        // The box carries the URL its answer belongs to, so waiting for this URL keeps the
        // previous answer from being read. A hidden box counts as an empty path, which is how the
        // core's answer says that no certificate applies.
        auto shown = edit(R"(
          await e.setUrl(args[0]);
          const box = await t.until(() => document.querySelector(`[data-registered-for="${CSS.escape(args[0])}"]`));
          if (box.hidden) return '';
          const row = [...box.querySelectorAll('tr')].find((r) => r.querySelector('th').textContent === 'CA bundle');
          return row.querySelector('td').textContent;)",
            { url });
        // The request's own TLS fields are sent empty, so a path in the answer must come from a
        // registered entry.
        auto core = invoke("resolve_tls", { { "root", root }, { "path", path }, { "target", url },
            { "tls", { { "caCertPath", "" }, { "clientCertPath", "" }, { "clientKeyPath", "" },
                         { "clientCertPassword", "" }, { "insecureSkipVerify", false } } },
            { "env", nullptr }, { "globals", nlohmann::json::array() }, { "local", nlohmann::json::array() } });
        EXPECT_EQ(shown, core["caCertPath"]);
        // One answer is fixed by hand, because two empty answers would also agree. Here the exact
        // host must win over the wildcard although the URL gives no port. The conversion to
        // `std::string` makes this compare the text and not the pointers.
        if (std::string(url) == "ftp://api.example.test/file") {
            EXPECT_EQ(shown, "/ca/exact.pem");
        }
    }
    // Registered certificates belong to the core and not to this workspace, so they are cleared
    // for the tests that follow.
    invoke("set_host_certs", { { "certs", { { "entries", nlohmann::json::array() } } } });
}

}
}
