// Folder and workspace settings edited in the window with the request
// editor's own forms, and what the requests inside then inherit and send:
// the real program, a real keyring on a private session bus behind the
// vault, and httpbin on loopback echoing what arrived.
#include "frontend.h"

#include "../engine/peer.h"
#include "support/file_text.h"

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Helpers of these tests, in the page: the settings tab's parts and fields.
constexpr const char* FOLDER_HELPERS = R"JS(
  const f = {
    root: () => document.querySelector('[data-view=folder]'),
    field: (name) => f.root().querySelector(`[data-field="${name}"]`),
    async part(id) {
      f.root().querySelector(`[data-editor-tab=${id}]`).click();
      await t.until(() => f.root().querySelector(`[data-pane=${id}]`));
      await t.frame();
    },
    marker: (view, id) => {
      const m = view.querySelector(`[data-editor-tab=${id}] .marker`);
      return m ? { kind: m.dataset.marker, tooltip: m.title || null } : null;
    },
    async choose(select, value) {
      select.value = value;
      select.dispatchEvent(new Event('change', { bubbles: true }));
      await t.frame();
    },
    options: (select) => [...select.options].map((o) => o.value),
    inherited: (view, title) => [...view.querySelectorAll(`[data-inherited="${title}"] tr`)].map((r) => r.innerText.split('\t')),
    dirty: () => !!document.querySelector('[role=tab][aria-selected=true] .dirty'),
  };
)JS";

// The program must be started with the keyring's bus, so this builds on KeyringFrontEnd: its suite
// setup fills s_bus before the first page() call launches the program. The tests share one home
// and one running program, so preferences or tabs one of them leaves behind are still there for
// the next.
class FolderSettings : public KeyringFrontEnd {
protected:
    // The script is put together in layers: run() puts the page helpers and `t` in front, then
    // come the `f` helpers, then the test's own text. `f` is a constant of that one script, unlike
    // window.__t, so it has to be sent again with each call; its functions use `t`, which run()
    // has declared by then.
    static nlohmann::json folder_run(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        return run(std::string(FOLDER_HELPERS) + script, std::move(arguments));
    }
};

// Two levels are set up, X-Root on the workspace and the token with X-Team on the folder, so that
// the source shown for each value can be told apart. The folder's part goes through the form, the
// workspace's through a command.
TEST_F(FolderSettings, AFoldersBearerTokenAndHeaderSetInItsSettingsAreSentByTheRequestsInside)
{
    auto httpbin = start_httpbin();
    std::string root = make_workspace("Inheriting", {}, { "api" });
    std::string folder = root + "/api";
    // Passing the workspace root as the path stores the header on the workspace itself. This is
    // done before open_workspace reloads the page, so the page starts with the header already on
    // disk.
    invoke("save_folder_settings",
        { { "path", root }, { "settings", { { "headers", { { { "key", "X-Root" }, { "value", "r" }, { "enabled", true } } } } } } });
    std::string request = invoke("create_request", { { "dir", folder }, { "name", "Echo" }, { "protocol", "http" } });
    // The request is loaded, changed and saved whole, so that everything create_request wrote
    // besides the URL and the auth stays as it was.
    auto stored = invoke("load_request", { { "path", request } });
    stored["url"] = httpbin.url("http", "127.0.0.1", "/headers");
    stored["auth"] = { { "type", "inherit" } };
    invoke("save_request", { { "path", request }, { "request", stored } });
    open_workspace(root);

    // The token is a distinctive text, so finding it in the settings file further down could not
    // be a chance match.
    const std::string token = "folder-bearer-5d1e";
    // The markers are read before the first edit, while everything the folder shows still comes
    // from above. The token is locked before the headers part replaces the auth part on screen.
    // `cell` looks its input up again for each use, because typing the key may redraw the table.
    // The last wait asks for both a clean tab and the key X-Team, so a save that emptied the table
    // would time out.
    auto edited = folder_run(R"(
        const row = await t.row(args[0]);
        row.querySelector('[aria-label="Folder settings"]').click();
        await t.until(() => f.root()?.dataset.path === args[0]);
        const opened = { tab: t.tabs().find((x) => x.active), headers: f.marker(f.root(), 'headers'), auth: f.marker(f.root(), 'auth') };
        const offered = f.options(f.field('authType'));
        await f.choose(f.field('authType'), 'bearer');
        t.type(f.field('token'), args[1]); await t.frame();
        f.root().querySelector('[data-action=lock]').click(); await t.frame();
        await f.part('headers');
        const inheritedHere = f.inherited(f.root(), 'Inherited headers');
        const cell = (part) => f.root().querySelector(`[data-table=headers] .row [data-field=${part}]`);
        t.type(cell('key'), 'X-Team'); await t.frame();
        t.type(cell('value'), 'core'); await t.frame();
        const dirty = f.dirty();
        f.root().querySelector('[aria-label="Save folder settings"]').click();
        await t.until(() => !f.dirty() && f.field('key')?.value === 'X-Team');
        return { opened, offered, inheritedHere, dirty, rows: f.root().querySelectorAll('[data-table=headers] .row').length };)",
        { folder, token });
    EXPECT_EQ(edited["opened"]["tab"]["type"], "folder");
    EXPECT_EQ(edited["opened"]["tab"]["title"], "api");
    EXPECT_EQ(edited["opened"]["headers"], (nlohmann::json { { "kind", "inherited" }, { "tooltip", "Headers inherited from Workspace" } }));
    // f.marker gives null when the tab has no marker element. Nothing above the folder sets an
    // auth, so there is nothing to mark.
    EXPECT_EQ(edited["opened"]["auth"], nullptr);
    EXPECT_EQ(edited["offered"],
        nlohmann::json({ "inherit", "none", "bearer", "basic", "digest", "sigv4", "apiKey", "oauth2" }));
    // A row of three strings stays an array in nlohmann::json. A list made up of pairs that start
    // with a string would become an object instead.
    EXPECT_EQ(edited["inheritedHere"], (nlohmann::json { { "X-Root", "r", "Workspace" } }));
    EXPECT_EQ(edited["dirty"], true);
    // Saved, the table keeps its one blank row after the filled one.
    EXPECT_EQ(edited["rows"], 2);

    // The token went to the vault: the folder's file holds its reference.
    std::string yaml = read_file_text(fs::path(folder) / "settings.yaml");
    // The token was locked in the form, so its text must not reach the file, while the header next
    // to it is written out plainly.
    EXPECT_EQ(yaml.find(token), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("X-Team"), std::string::npos) << yaml;
    std::smatch reference;
    // The value may be quoted in the YAML or not, and the group captures it without quotes. The
    // match points into `yaml`, which therefore has to stay unchanged while `reference` is used;
    // the assertion stops the test before an empty match is read.
    ASSERT_TRUE(std::regex_search(yaml, reference, std::regex("tokenRef: *'?([0-9a-zA-Z._-]+)'?"))) << yaml;
    // Resolving the reference shows that the token was stored and not merely left out of the file.
    EXPECT_EQ(invoke("get_secret", { { "reference", reference[1].str() } }), token);

    // The folder's row is clicked before the request's row inside it is looked up. Several waits
    // end in `&&` with the wanted value, since t.until returns whatever truthy value its test
    // gives: the inherited rows or the response text, not just true. The response gets 30 seconds
    // instead of the usual 20.
    auto sent = folder_run(R"(
        (await t.row(args[1])).click();
        (await t.row(args[0])).click();
        const editor = await t.until(() => document.querySelector(`[data-view=tab][data-path="${CSS.escape(args[0])}"] [data-view=request-editor]`));
        const markers = { auth: f.marker(editor, 'auth'), headers: f.marker(editor, 'headers') };
        editor.querySelector('[data-editor-tab=auth]').click();
        const auth = await t.until(() => editor.querySelector('[data-inherited="Inherited auth"]') && f.inherited(editor, 'Inherited auth'));
        editor.querySelector('[data-editor-tab=headers]').click();
        const headers = await t.until(() => editor.querySelector('[data-inherited="Inherited headers"]') && f.inherited(editor, 'Inherited headers'));
        document.querySelector('[data-action=send]').click();
        const body = await t.until(() => document.querySelector('[data-body-viewer] .cm-content')?.textContent.includes('"headers"')
          && document.querySelector('[data-body-viewer] .cm-content').textContent, 30000);
        return { markers, auth, headers, body: JSON.parse(body) };)",
        { request, folder });
    EXPECT_EQ(sent["markers"]["auth"], (nlohmann::json { { "kind", "inherited" }, { "tooltip", "Auth inherited from api" } }));
    // Headers add up over the levels, so the tooltip names both sources from the outermost
    // inwards. The auth has one source, the folder.
    EXPECT_EQ(sent["markers"]["headers"], (nlohmann::json { { "kind", "inherited" }, { "tooltip", "Headers inherited from Workspace, api" } }));
    // These rows are pairs, which a plain braced list would turn into an object, so each array is
    // spelled out. The token of 18 characters shows as six dots, which gives away neither its text
    // nor its length.
    EXPECT_EQ(sent["auth"],
        nlohmann::json::array({ nlohmann::json::array({ "Source", "api" }), nlohmann::json::array({ "Type", "Bearer Token" }),
            nlohmann::json::array({ "Token", "••••••" }) }));
    EXPECT_EQ(sent["headers"], (nlohmann::json { { "X-Root", "r", "Workspace" }, { "X-Team", "core", "api" } }));
    auto echoed = sent["body"]["headers"];
    // The echo holds the real token, so sending replaced the stored reference with the secret from
    // the vault.
    EXPECT_EQ(echoed["Authorization"], "Bearer " + token) << echoed;
    EXPECT_EQ(echoed["X-Team"], "core") << echoed;
    EXPECT_EQ(echoed["X-Root"], "r") << echoed;
}

// The workspace has no parent: "Inherit from parent" is shown only while
// its settings are stored so, and its settings tab inherits nothing but the
// defaults, as Settings has them. Its edits stay while another tab is shown.
TEST_F(FolderSettings, TheWorkspaceSettingsOfferInheritOnlyWhileStoredSo)
{
    // Nothing has been set on this new workspace, so its auth is still in the state that offers
    // "inherit".
    std::string root = make_workspace("Top", {});
    open_workspace(root);
    // The options are read on both sides of choosing "none", and that choice is left unsaved on
    // purpose: it is the edit that must survive the change of tabs. The preference field is
    // disabled until the control beside it is clicked, hence the wait before 4500 is entered.
    auto seen = folder_run(R"(
        document.querySelector('.ws-name').click();
        await t.until(() => f.root());
        const before = f.options(f.field('authType'));
        const heading = f.root().querySelector('header .name').textContent;
        await f.choose(f.field('authType'), 'none');
        const after = f.options(f.field('authType'));
        const markers = ['auth', 'headers', 'pre', 'post', 'settings'].map((id) => f.marker(f.root(), id));
        await f.part('settings');
        const hint = f.root().querySelector('[data-setting=timeoutMs] .hint').textContent;
        // A default changed in Settings is what the workspace inherits at once.
        t.key(',', { ctrlKey: true });
        const dialog = await t.until(() => document.querySelector('[data-modal=settings]'));
        const pref = () => dialog.querySelector('[data-pref=timeoutMs]');
        pref().nextElementSibling.click();
        await t.until(() => !pref().disabled);
        pref().value = '4500';
        pref().dispatchEvent(new Event('change', { bubbles: true }));
        const fromSettings = await t.until(() => f.root().querySelector('[data-setting=timeoutMs] input').value === '4500'
          && { hint: f.root().querySelector('[data-setting=timeoutMs] .hint').textContent, value: f.root().querySelector('[data-setting=timeoutMs] input').value });
        t.key('Escape');
        await t.until(() => !document.querySelector('[data-modal=settings]'));
        // Another tab and back: the edit and the part shown are kept.
        t.button('Globals').click();
        await t.until(() => document.querySelector('[data-view=env]'));
        document.querySelector('[role=tab][data-tab-type=folder]').click();
        await t.until(() => f.root());
        const kept = { part: f.root().querySelector('.pane').dataset.pane, dirty: f.dirty() };
        await f.part('auth');
        kept.type = f.field('authType').value;
        return { before, heading, after, markers, hint, fromSettings, kept };)");
    EXPECT_EQ(seen["heading"], "Workspace");
    EXPECT_EQ(seen["before"][0], "inherit");
    EXPECT_EQ(seen["after"], nlohmann::json({ "none", "bearer", "basic", "digest", "sigv4", "apiKey", "oauth2" }));
    EXPECT_EQ(seen["markers"], nlohmann::json({ nullptr, nullptr, nullptr, nullptr, nullptr }));
    EXPECT_EQ(seen["hint"], "Inherited from Default. 0 disables the timeout.");
    EXPECT_EQ(seen["fromSettings"], (nlohmann::json { { "hint", "Inherited from Settings. 0 disables the timeout." }, { "value", "4500" } }));
    // Preferences belong to the program and not to this workspace, so the 4500 would otherwise
    // carry over to whatever runs next.
    invoke("set_app_prefs", { { "prefs", nlohmann::json::object() } });
    EXPECT_EQ(seen["kept"], (nlohmann::json { { "part", "settings" }, { "dirty", true }, { "type", "none" } }));
    // The tab still holds the unsaved edit, so closing it brings up a dialog. t.dialog() presses
    // its last button, and the wait makes sure the tab is gone before the test ends.
    run(R"(document.querySelector('[role=tab][aria-selected=true] [aria-label^="Close"]').click();
        await t.dialog();
        await t.until(() => !t.tabs().some((x) => x.type === 'folder'));)");
}

}
}
