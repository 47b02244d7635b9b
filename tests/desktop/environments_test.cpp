// Environments, variables and secrets in the real window, with a real
// keyring on a private D-Bus session behind the vault.

#include "frontend.h"

#include "../vars/keyring_peer.h"
#include "support/file_text.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Page helpers of these tests: open an environment's tab from the sidebar
// and reach its variable rows.
constexpr const char* ENV_HELPERS = R"JS(
  const envRow = (name) => [...document.querySelectorAll('.sidebar .item')].find((b) => b.querySelector('.label')?.textContent === name);
  const openEnv = async (name) => {
    (await t.until(() => envRow(name))).click();
    return await t.until(() => document.querySelector('[data-view=env]'));
  };
  const varRow = (key) => [...document.querySelectorAll('[data-view=env] [role=row][data-row]')].find((r) => r.dataset.key === key);
)JS";

// Fixture for tests that drive the page with scripts and then check the outcome against the
// program's commands or the files on disk. It points the program at the private keyring's bus, so
// secrets saved here go to a real vault. Its helpers are static and hold no state of their own:
// each test builds a workspace under its own name and passes the root along.
class Environments : public FrontEnd {
protected:
    // Hides the base version, so it has to call it explicitly. A failed ASSERT only returns from
    // this function, which leaves the bus address unset.
    static void SetUpTestSuite()
    {
        FrontEnd::SetUpTestSuite();
        ASSERT_TRUE(KeyringPeer::shared().ready()) << "no private gnome-keyring could be started";
        // Assigning replaces the whole list of extra environment variables, so an entry added
        // earlier would be lost here.
        s_options.environment = { { "DBUS_SESSION_BUS_ADDRESS", KeyringPeer::shared().address() } };
    }

    // Runs `script` with ENV_HELPERS put in front of it in the same scope. A script can therefore
    // call envRow, openEnv and varRow directly, but must not declare constants with those names at
    // its top level.
    static nlohmann::json env_run(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        return run(std::string(ENV_HELPERS) + script, std::move(arguments));
    }

    // A workspace whose environments are made by the program's commands,
    // each with `variables` (name → variable list) saved through the vault.
    static std::string workspace_with(const std::string& name, const nlohmann::json& environments)
    {
        auto root = make_workspace(name, {});
        // The create command gives back only a path, so the workspace is opened again and the new
        // environment is looked up by index: environmentPaths and environments run in parallel.
        // Spreading `env` keeps the fields the program filled in and replaces just the variables.
        // Each step is awaited, so environments are created one after another.
        run(R"(
          const bridge = window.__QUOLL__;
          for (const [name, variables] of Object.entries(args[1])) {
            const path = await bridge.invoke('create_environment', { root: args[0], name });
            const ws = await bridge.invoke('open_workspace', { root: args[0] });
            const env = ws.environments[ws.environmentPaths.indexOf(path)];
            await bridge.invoke('save_environment', { path, environment: { ...env, variables } });
          })",
            { root, environments });
        return root;
    }

    // Asks the program rather than the page, so an expectation built on this does not depend on
    // what the window happens to display.
    static nlohmann::json opened(const std::string& root) { return invoke("open_workspace", { { "root", root } }); }
};

// Covers two ways to a new name, the name field followed by Save and the sidebar's Rename. Either
// must keep the number of tabs and leave the tab on the path of the one environment in the
// workspace.
TEST_F(Environments, SavingOrRenamingUnderANewNameKeepsTheTab)
{
    auto root = workspace_with("rename", { { "Staging", nlohmann::json::array({ { { "key", "host" }, { "value", "a" } } }) } });
    open_workspace(root);
    // The script waits for both the title and the path to change before it reads the tabs. The
    // path test is case-sensitive, so a new file name ending in lowercase "staging.env.yaml" still
    // counts as changed. `before` is taken once the environment's tab is open, so that tab is
    // included in the count.
    auto saved = env_run(R"(
      const view = await openEnv('Staging');
      const before = t.tabs();
      t.type(view.querySelector('[aria-label="Environment name"]'), 'QA / staging');
      await t.frame();
      const dirty = !!document.querySelector('[role=tab][aria-selected=true] .dirty');
      view.querySelector('[aria-label="Save environment"]').click();
      await t.until(() => t.tabs().some((tab) => tab.title === 'QA / staging' && !tab.path.endsWith('Staging.env.yaml')));
      await t.until(() => !document.querySelector('[role=tab][aria-selected=true] .dirty'));
      return { before: before.length, after: t.tabs(), dirty, tag: document.querySelector('.env-tag')?.textContent };)");
    EXPECT_EQ(saved["dirty"], true);
    // `before` is a number and `after` the list itself. This has to stop the test on a mismatch,
    // because back() below needs a list that is not empty.
    ASSERT_EQ(saved["after"].size(), saved["before"].get<size_t>());
    auto tab = saved["after"].back();
    EXPECT_EQ(tab["type"], "env");
    EXPECT_EQ(tab["active"], true);
    // The expected tag follows from "QA / staging": without spaces and slash, in capitals, it
    // reads QASTAGING, and the first five letters are QASTA.
    EXPECT_EQ(saved["tag"], "QASTA");
    auto ws = opened(root);
    // Exactly one path means the save moved the environment instead of leaving the old file beside
    // a new one. It also guards the [0] lookups that follow.
    ASSERT_EQ(ws["environmentPaths"].size(), 1u);
    EXPECT_EQ(tab["path"], ws["environmentPaths"][0]);
    EXPECT_TRUE(fs::exists(tab["path"].get<std::string>()));
    EXPECT_EQ(ws["environments"][0]["variables"][0]["value"], "a");

    // Renamed from the sidebar with unsaved edits: asked first, then the
    // tab follows and shows the file as it is on disk.
    auto renamed = env_run(R"(
      const view = document.querySelector('[data-view=env]');
      t.type(varRow('host').querySelector('[data-field=value]'), 'edited');
      await t.frame();
      envRow('QA / staging').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 120 }));
      await t.menuChoose('Rename');
      const ask = await t.until(() => document.querySelector('.dialog'));
      const asked = ask.textContent.includes('unsaved changes');
      await t.dialog();
      await t.until(() => document.querySelector('.dialog input'));
      await t.dialog('Production');
      await t.until(() => t.tabs().some((tab) => tab.title === 'Production'));
      const value = await t.until(() => document.querySelector('[data-view=env]') && varRow('host')?.querySelector('[data-field=value]'));
      return { asked, tabs: t.tabs(), value: value.value };)");
    EXPECT_EQ(renamed["asked"], true);
    ASSERT_EQ(renamed["tabs"].size(), saved["before"].get<size_t>());
    EXPECT_EQ(renamed["tabs"].back()["title"], "Production");
    EXPECT_EQ(renamed["tabs"].back()["path"], opened(root)["environmentPaths"][0]);
    // "a" is the value saved earlier; "edited" was typed but never saved, so seeing it here would
    // mean the tab kept its old contents through the rename.
    EXPECT_EQ(renamed["value"], "a");
}

// Follows one secret from the vault to the file: hidden at first, revealed in the field when
// Secret is unticked, and written as plain text on the next save.
TEST_F(Environments, UntickingSecretWritesTheVaultValueToTheFile)
{
    // `mix` is a script that joins the other two variables, so its preview shows what a script
    // gets when it reads a secret of the same environment.
    auto root = workspace_with("secret",
        { { "Vaulted",
            nlohmann::json::array({ { { "key", "token" }, { "value", "s3cret-value" }, { "secret", true } },
                { { "key", "base" }, { "value", "x" } },
                { { "key", "mix" }, { "value", "ql.variables.get('base') + '/' + ql.variables.get('token')" },
                    { "script", true } } }) } });
    auto path = opened(root)["environmentPaths"][0].get<std::string>();
    // Without this precondition, finding the value in the file at the end would prove nothing
    // about unticking Secret.
    ASSERT_EQ(read_file_text(path).find("s3cret-value"), std::string::npos) << "the secret is in the file";
    open_workspace(root);
    // `field` is a function so that the input is looked up afresh on each use, which still works
    // if the row is redrawn after the click. The preview text is read before Secret is unticked,
    // while the token is still a secret.
    auto shown = env_run(R"(
      await openEnv('Vaulted');
      const field = () => varRow('token').querySelector('[data-field=value]');
      const before = { type: field().type, value: field().value, placeholder: field().placeholder };
      const result = (await t.until(() => varRow('mix').querySelector('[data-field=fx-result]'))).textContent;
      varRow('token').querySelector('[aria-label=Secret]').click();
      await t.until(() => field().value === 's3cret-value');
      return { before, after: { type: field().type }, result };)");
    EXPECT_EQ(shown["before"],
        (nlohmann::json { { "type", "password" }, { "value", "" }, { "placeholder", "•••••• (stored)" } }));
    EXPECT_EQ(shown["after"]["type"], "text");
    // The preview never sees the secret of its own environment.
    auto result = shown["result"].get<std::string>();
    // rfind with position 0 is a starts-with test. Only the "x/" that comes from `base` is fixed;
    // what stands in for the token is left open, apart from the check below that it is not the
    // secret.
    EXPECT_EQ(result.rfind("→ x/", 0), 0u) << result;
    EXPECT_EQ(result.find("s3cret"), std::string::npos) << result;

    run(R"(
      document.querySelector('[data-view=env] [aria-label="Save environment"]').click();
      await t.until(() => !document.querySelector('[role=tab][aria-selected=true] .dirty'));)");
    auto text = read_file_text(path);
    EXPECT_NE(text.find("s3cret-value"), std::string::npos) << text;
    auto token = opened(root)["environments"][0]["variables"][0];
    EXPECT_EQ(token["key"], "token");
    // The default lets the saved variable either carry secret as false or leave the flag out.
    EXPECT_EQ(token.value("secret", false), false);
}

TEST_F(Environments, OnlyTheLatestAuditIsShown)
{
    // Enough requests that an audit takes a while, so the first is still
    // running when the second starts.
    auto root = workspace_with("audit",
        { { "Alpha", nlohmann::json::array({ { { "key", "alphaOnly" }, { "value", "1" } } }) },
            { "Beta", nlohmann::json::array({ { { "key", "betaOnly" }, { "value", "2" } } }) } });
    run(R"(
      const bridge = window.__QUOLL__;
      await Promise.all(Array.from({ length: 300 }, (_, i) =>
        bridge.invoke('create_request', { dir: args[0], name: 'r' + i, protocol: 'http' })));)",
        { root });
    open_workspace(root);
    // The observer notes, at each change while the report is in the page, whether the second audit
    // had started and which environments were listed. The menu is awaited through resolved
    // promises because a timer or frame would give the first answer time to arrive. If the item
    // has not appeared after 50 turns, the click throws and the test fails. The sleep at the end
    // gives a late first answer the chance to show itself.
    auto seen = env_run(R"(
      const shown = [];
      let second = false;
      new MutationObserver(() => {
        const box = document.querySelector('[data-modal=audit]');
        if (box) shown.push([second, [...box.querySelectorAll('[data-environment]')].map((r) => r.dataset.environment).join(',')]);
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
      document.querySelector('[aria-label="Environments menu"]').click();
      await t.menuChoose('Audit variables');
      // From the first audit's start to the second's only microtasks run,
      // so the first answer cannot arrive in between.
      envRow('Beta').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 120 }));
      const item = () => [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.trim() === 'Audit variables');
      for (let i = 0; i < 50 && !item(); ++i) await Promise.resolve();
      item().click();
      second = true;
      const box = await t.until(() => document.querySelector('[data-modal=audit] [data-section]') && document.querySelector('[data-modal=audit]'));
      await t.sleep(1500);
      return { title: box.querySelector('h2').textContent, before: shown.filter(([s, text]) => !s && text).length,
        shown: [...new Set(shown.filter(([s, text]) => s && text).map(([, text]) => text))],
        rows: [...box.querySelectorAll('[data-section=unused] [data-key]')].map((r) => r.dataset.key) };)");
    // Checks that the race really took place: a report already listed before the second start
    // would make the checks below meaningless.
    EXPECT_EQ(seen["before"], 0) << "the first audit ended before the second started";
    EXPECT_EQ(seen["title"], "Audit Report: Beta");
    EXPECT_EQ(seen["rows"], nlohmann::json::array({ "betaOnly" }));
    // `shown` holds the distinct non-empty lists seen after the second start, so even a brief
    // appearance of Alpha's report would add an entry.
    EXPECT_EQ(seen["shown"], nlohmann::json::array({ "Beta" })) << "another report was on show: " << seen["shown"];

    // Removing a row from the report saves the environment without it.
    env_run(R"(
      const box = document.querySelector('[data-modal=audit]');
      box.querySelector('[aria-label="Remove betaOnly"]').click();
      const confirm = await t.until(() => document.querySelector('.dialog'));
      if (!confirm.textContent.includes('Are you sure you want to delete the variable betaOnly from Beta?')) throw new Error(confirm.textContent);
      t.button('Delete', confirm).click();
      await t.until(() => box.textContent.includes('No issues found! Variables are perfectly optimized.'));)");
    auto ws = opened(root);
    // Beta is found by name, so the order in which the program lists environments does not matter.
    // The default covers an environment stored without a variables key once its last one is gone.
    for (size_t i = 0; i < ws["environments"].size(); ++i) {
        if (ws["environments"][i]["name"] == "Beta") {
            EXPECT_TRUE(ws["environments"][i].value("variables", nlohmann::json::array()).empty());
        }
    }
}

TEST_F(Environments, SettingAMissingSecretRemovesItsRow)
{
    // Two secrets, so that setting one leaves the other missing and the heading has to go from
    // plural to singular.
    auto root = workspace_with("missing",
        { { "Cloned",
            nlohmann::json::array({ { { "key", "apiKey" }, { "value", "k1" }, { "secret", true } },
                { { "key", "dbPass" }, { "value", "k2" }, { "secret", true } } }) } });
    // As on a machine the workspace was cloned to: references, no values.
    auto references = run(R"(
      const ws = await window.__QUOLL__.invoke('open_workspace', { root: args[0] });
      const refs = ws.environments[0].variables.map((v) => v.reference);
      for (const reference of refs) await window.__QUOLL__.invoke('delete_secret', { reference });
      return refs;)",
        { root });
    ASSERT_EQ(references.size(), 2u);
    // The block is part of the source-control panel of a repository.
    ASSERT_EQ(run_command("git -C " + shell_quote(root) + " init -q").status, 0);
    // Opened only after the values are deleted and the repository exists, so the window's first
    // load already meets both conditions.
    open_workspace(root);
    // The row is picked by its reference, not its position. The state of the Set button is read
    // while the field is still blank, and the value is then submitted with Enter instead of the
    // button. The heading and the remaining rows are read only once the row has gone.
    auto block = run(R"(
      const block = await t.until(() => document.querySelector('[data-panel=source-control] [data-block=missing-secrets]'));
      const heading = block.querySelector('.heading').textContent.trim();
      const row = block.querySelector(`[data-reference="${args[0]}"]`);
      const field = row.querySelector('input');
      const disabledBlank = t.button('Set', row).disabled;
      t.type(field, 'fresh-value');
      await t.frame();
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await t.until(() => !block.querySelector(`[data-reference="${args[0]}"]`));
      const info = await t.until(() => document.querySelector('[data-notice=info]')?.textContent);
      return { heading, disabledBlank, info, after: block.querySelector('.heading').textContent.trim(),
        rows: block.querySelectorAll('[data-reference]').length };)",
        { references[0] });
    EXPECT_EQ(block["heading"], "2 secrets need a value on this machine");
    EXPECT_EQ(block["disabledBlank"], true);
    EXPECT_EQ(block["info"], "Secret saved to this machine");
    EXPECT_EQ(block["after"], "1 secret needs a value on this machine");
    EXPECT_EQ(block["rows"], 1);
    // The value has to be stored under the reference the environment already holds, otherwise the
    // variable would still count as missing.
    EXPECT_EQ(invoke("get_secret", { { "reference", references[0] } }), "fresh-value");
    // The program's own list must shrink from two to one as well, not just the rows on the page.
    EXPECT_EQ(opened(root)["missingSecrets"].size(), 1u);
}

}
}
