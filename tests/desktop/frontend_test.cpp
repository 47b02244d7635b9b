// The front end end to end: real workspaces on disk, the real program, and
// the page driven like a user drives it.
#include "frontend.h"

#include "support/background_process.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Each case goes through a full restart, because the theme has to be picked up from storage at
// launch, for the native window as well as for the page.
TEST_F(FrontEnd, TheStoredThemeIsOnThePageAndTheWindowBeforeTheApplicationRuns)
{
    struct Case {
        const char* stored;
        const char* document;
        const char* window;
    };
    // A wrong case or an unknown value counts as dark.
    const Case cases[] = {
        { "light", "light", "light" },
        { "Light", "dark", "dark" },
        { "sepia", "dark", "dark" },
        { "dark", "dark", "dark" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        run("localStorage.setItem('quoll:theme', args[0]);", { c.stored });
        // start() ends the running program. Without this pause the new one could read the previous
        // case's value: "Light" might come up as "light" and fail.
        let_storage_settle();
        start();
        // The module's first statement records what the inline script had
        // already set before any application code ran.
        auto seen = run(R"(
            return { document: document.documentElement.dataset.theme,
                     window: await window.__QUOLL__.invoke('plugin:window|theme'),
                     background: getComputedStyle(document.body).backgroundColor,
                     stored: localStorage.getItem('quoll:theme') };)");
        EXPECT_EQ(seen["document"], c.document);
        EXPECT_EQ(seen["window"], c.window);
        // The computed colour shows that the stylesheet followed the attribute. The std::string
        // makes this a comparison of text; two bare char pointers would be compared by address.
        EXPECT_EQ(seen["background"], std::string(c.document) == "light" ? "rgb(255, 255, 255)" : "rgb(30, 30, 34)");
    }
    // Local storage outlives the test because the suite shares one home, so the theme is put back
    // to dark.
    run("localStorage.setItem('quoll:theme', 'dark');");
}

// Both ways for a folder to arrive are followed, as the argument of the first launch and from a
// second process while the program is running.
TEST_F(FrontEnd, TheLaunchFolderOpensAsTheWorkspaceAndALaterLaunchHandsOverItsFolder)
{
    std::string first = make_workspace("Launched", { "Ping" });
    std::string second = make_workspace("Handed over", { "Pong" });
    // With no last workspace stored, the name "Launched" can come only from the launch argument.
    run("localStorage.removeItem('quoll:lastWorkspace');");
    let_storage_settle();
    start({ first });
    auto name = run("return await t.until(() => document.querySelector('.ws-name .label')?.textContent);");
    EXPECT_EQ(name, "Launched");
    // The page took the path while it started, and taking it uses it up, so a second request gets
    // null.
    EXPECT_EQ(invoke("take_launch_path", nlohmann::json::object()), nullptr);

    // The second process gets the same home and display as the running program. It is expected to
    // hand over its folder and end by itself with status 0, not to stay open as another instance.
    BackgroundProcess later({ quoll_binary(), second }, private_environment(s_home->path(), s_display->display()));
    EXPECT_EQ(later.wait_for_exit(std::chrono::seconds(60)), 0);
    // The label still reads "Launched" until the hand-over arrives, so the wait is for the new
    // name and not just for any name.
    name = run("return await t.until(() => document.querySelector('.ws-name .label')?.textContent === 'Handed over' && 'Handed over');");
    EXPECT_EQ(name, "Handed over");
    EXPECT_EQ(run("return localStorage.getItem('quoll:lastWorkspace');"), second);
    // The stored list is itself JSON text: run() returns it as a string, which has to be parsed
    // once more.
    auto recents = nlohmann::json::parse(run("return localStorage.getItem('quoll:recentWorkspaces');").get<std::string>());
    // Other tests in the same home may have added workspaces, so the size is a lower bound. The
    // two used here must come first, newest before older.
    ASSERT_GE(recents.size(), 2u);
    EXPECT_EQ(recents[0]["root"], second);
    EXPECT_EQ(recents[1]["root"], first);
}

TEST_F(FrontEnd, APlainFolderBecomesAWorkspaceOnlyWhenTheUserAgrees)
{
    fs::path plain = s_home->path() / "plain folder";
    fs::create_directories(plain);
    write_text(plain / "notes.txt", "mine");
    start({ plain.string() });
    // start() waits just for the window and the end of the splash. The question may come up later,
    // so its title is awaited.
    auto title = run("return (await t.until(() => document.querySelector('#dialog-title'))).textContent;");
    EXPECT_EQ(title, "Not a Quoll workspace");
    // Called without a text, t.dialog() leaves any input alone and presses the last button, which
    // here is the one that agrees.
    run("await t.dialog();");
    auto name = run("return await t.until(() => document.querySelector('.ws-name .label')?.textContent);");
    EXPECT_EQ(name, "plain folder");
    EXPECT_TRUE(fs::exists(plain / "quoll.workspace.yaml"));
    // Turning the folder into a workspace must leave the files already in it as they were.
    std::ifstream notes(plain / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "mine");
    EXPECT_EQ(run("return await t.until(() => document.querySelector('[data-notice=info]')?.textContent);"),
        "Workspace created");
}

TEST_F(FrontEnd, TheHundredAndFirstErrorEvictsTheOldest)
{
    std::string root = make_workspace("Errors", {}, { "Taken", "Other" });
    // The request inside "Taken" is what makes the rename fail: the target has to hold a file.
    invoke("create_request", { { "dir", root + "/Taken" }, { "name", "Inside" }, { "protocol", "http" } });
    open_workspace(root);
    // Renaming a folder onto a folder that holds files fails in the core,
    // and each failure becomes one error entry.
    // In rounds, each well inside the driver's script time limit.
    for (int round = 0; round < 101; round += 20) {
        // Each failure is awaited, counter and closed dialog both, before the next rename starts,
        // so that two attempts cannot overlap. The rounds cover 0–19, 20–39 and so on up to 80–99,
        // and the last one runs from 100 to min(120, 101), a single rename. For that one the
        // counter already reads 100, so just the dialog's closing is really waited for.
        run(R"(
        const [root, from, to] = args;
        for (let i = from; i < to; ++i) {
          const row = await t.row(root + '/Other');
          row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 200 }));
          await t.menuChoose('Rename');
          await t.dialog('Taken');
          await t.until(() => document.querySelector('.counter .e').textContent === String(Math.min(i + 1, 100))
            && !document.querySelector('.dialog'));
        })",
            { root, round, std::min(round + 20, 101) });
    }
    auto counted = run(R"(
        document.querySelector('.counter').click();
        // The counter stops at 100, so the last failure's arrival, which
        // may come after its dialog has closed, is seen in the log itself.
        await t.until(() => document.querySelector('[data-log-id]')?.dataset.logId === '101');
        const ids = [...document.querySelectorAll('[data-log-id]')].map((li) => Number(li.dataset.logId));
        const label = document.querySelector('.counter').getAttribute('aria-label');
        const firstText = document.querySelector('[data-log-id] .msg').textContent;
        document.querySelector('.panel').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        return { count: ids.length, newest: ids[0], oldest: ids[ids.length - 1], label, firstText };)");
    // Entries are listed newest first. With 101 failures and room for 100, ids 101 down to 2
    // remain and id 1 is the one dropped.
    EXPECT_EQ(counted["count"], 100);
    EXPECT_EQ(counted["newest"], 101);
    EXPECT_EQ(counted["oldest"], 2);
    EXPECT_EQ(counted["label"], "0 warnings, 100 errors. Show the log");
    EXPECT_FALSE(counted["firstText"].get<std::string>().empty());
    // After all the failed renames the folder is still there under its old name.
    EXPECT_TRUE(fs::exists(fs::path(root) / "Other"));
}

TEST_F(FrontEnd, ClosingTwentyFiveTabsReopensOnlyTheLastTwenty)
{
    std::vector<std::string> names;
    // Counting from 100 gives all names three digits, so their order as text is also their order
    // as numbers, "Request 100" to "Request 124".
    for (int i = 0; i < 25; ++i)
        names.push_back("Request " + std::to_string(100 + i));
    std::string root = make_workspace("Many tabs", names);
    open_workspace(root);
    // Opening and closing wait for the tab list after each step. Reopening uses fixed pauses
    // instead, since the last five of the 25 key presses have nothing left to bring back and no
    // change could be awaited.
    auto outcome = run(R"(
        const ws = await window.__QUOLL__.invoke('open_workspace', { root: args[0] });
        for (const node of ws.nodes) (await t.row(node.path)).click(), await t.until(() => t.tabs().some((x) => x.path === node.path));
        const opened = t.tabs().length;
        for (let i = 0; i < opened; ++i) {
          t.key('w', { ctrlKey: true });
          await t.until(() => t.tabs().length === opened - i - 1);
        }
        for (let i = 0; i < 25; ++i) { t.key('T', { ctrlKey: true, shiftKey: true }); await t.sleep(40); }
        await t.sleep(300);
        const tabs = t.tabs();
        return { opened, reopened: tabs.length, first: tabs[0]?.title, last: tabs[tabs.length - 1]?.title };)",
        { root });
    EXPECT_EQ(outcome["opened"], 25);
    EXPECT_EQ(outcome["reopened"], 20);
    // Reopening pops the newest first: the last closed tab comes back first.
    EXPECT_EQ(outcome["first"], "Request 100");
    // Tabs close from 124 down to 100, and the twenty closed last are 119 down to 100. Reopening
    // starts with 100 and ends with 119.
    EXPECT_EQ(outcome["last"], "Request 119");
}

TEST_F(FrontEnd, ThePaletteRanksSubsequenceMatchesLast)
{
    // "Snr report" and "Enroll" contain "nr" as adjacent letters. "Partners", like the built-in
    // "New request", has an n with an r somewhere after it.
    std::string root = make_workspace("Palette", { "Snr report", "Enroll", "Partners" });
    open_workspace(root);
    auto titles = run(R"(
        t.key('k', { ctrlKey: true });
        const input = await t.until(() => document.querySelector('.palette .query'));
        t.type(input, 'nr');
        await t.frame();
        const titles = [...document.querySelectorAll('.palette [data-title]')].map((li) => li.dataset.title);
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        return titles;)");
    ASSERT_TRUE(titles.is_array());
    // The position in the list, or -1 for a title that is not there.
    auto at = [&](const std::string& title) {
        for (size_t i = 0; i < titles.size(); ++i)
            if (titles[i] == title)
                return int(i);
        return -1;
    };
    // These checks come before the comparisons because a missing title's -1 would count as ranked
    // ahead of everything. "Partners" needs no such check: it is expected to come later, and -1
    // would fail that.
    ASSERT_GE(at("New request"), 0) << titles.dump();
    ASSERT_GE(at("Enroll"), 0) << titles.dump();
    ASSERT_GE(at("Snr report"), 0) << titles.dump();
    EXPECT_LT(at("Enroll"), at("New request")) << titles.dump();
    EXPECT_LT(at("Snr report"), at("New request")) << titles.dump();
    // "Partners" holds n…r only as a subsequence too: it follows in list order.
    EXPECT_GT(at("Partners"), at("Snr report")) << titles.dump();
}

TEST_F(FrontEnd, ThePaletteListsItsActionsInOrderWithTheirShortcuts)
{
    std::string root = make_workspace("Ordered", { "Ping" });
    open_workspace(root);
    // A request tab is made active before the palette opens, so the actions for a request have
    // something to act on. Rows from other sections are filtered out, and an action without a
    // shortcut yields an empty text.
    auto seen = run(R"(
        const ws = await window.__QUOLL__.invoke('open_workspace', { root: args[0] });
        (await t.row(ws.nodes[0].path)).click();
        await t.until(() => t.tabs().some((x) => x.active && x.type === 'request'));
        t.key('k', { ctrlKey: true });
        const input = await t.until(() => document.querySelector('.palette .query'));
        const rows = [...document.querySelectorAll('.palette [data-title]')];
        const actions = rows.filter((li) => li.querySelector('.section').textContent === 'Action')
          .map((li) => [li.dataset.title, li.querySelector('.shortcut')?.textContent ?? '']);
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        return { placeholder: input.placeholder, actions };)",
        { root });
    EXPECT_EQ(seen["placeholder"], "Type a command or request name…");
    auto actions = seen["actions"];
    // The first four entries are read by index below, so a shorter list has to stop the test here.
    ASSERT_GE(actions.size(), 4u) << actions.dump();
    EXPECT_EQ(actions[0], nlohmann::json({ "Send request", "Ctrl+Enter" }));
    EXPECT_EQ(actions[1], nlohmann::json({ "Save request", "Ctrl+S" }));
    EXPECT_EQ(actions[2], nlohmann::json({ "New tab", "Ctrl+T" }));
    EXPECT_EQ(actions[3], nlohmann::json({ "Reopen closed tab", "Ctrl+Shift+T" }));
    std::vector<std::string> order;
    for (const auto& action : actions)
        order.push_back(action[0]);
    // A title that is not found gets the position just past the end, order.size().
    auto at = [&](const std::string& title) { return std::find(order.begin(), order.end(), title) - order.begin(); };
    const char* const listed[] = { "New MCP request", "Pause history recording", "Show workspace summary", "Show agents",
        "Manage cookies", "Show warnings and errors", "Settings", "Certificates", "Open workspace", "Close workspace",
        "New environment", "Documentation" };
    // Just the relative order is checked, so other actions may stand in between. A missing title
    // is noticed too: without "Settings", its position past the end would not be less than that of
    // "Certificates", and that step would fail.
    for (size_t i = 1; i < std::size(listed); ++i)
        EXPECT_LT(at(listed[i - 1]), at(listed[i])) << listed[i - 1] << " before " << listed[i] << " in " << actions.dump();
    // The loop has no step after "Documentation" that would catch its absence, so this line pins
    // it as the last action.
    EXPECT_EQ(actions.back()[0], "Documentation");
}

// Renamed from its settings tab, the workspace keeps its new name in the
// recent list, which the start view reads after a restart without opening
// the workspace.
TEST_F(FrontEnd, ARenamedWorkspaceIsListedUnderItsNewNameAfterARestart)
{
    std::string root = make_workspace("Before", {});
    open_workspace(root);
    // The dialog is awaited first to read its title and suggested name, and t.dialog() then types
    // over that name and confirms. The workspace is closed at the end so that the next launch
    // shows the start view instead of opening it again.
    auto renamed = run(R"(
        document.querySelector('.ws-name').click();
        const tab = await t.until(() => document.querySelector('[role=tab][data-tab-type=folder]'));
        tab.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 20 }));
        await t.menuChoose('Rename');
        const box = await t.until(() => document.querySelector('.dialog'));
        const asked = { title: box.querySelector('h2').textContent, initial: box.querySelector('input').value };
        await t.dialog('After the move');
        await t.until(() => document.querySelector('.ws-name .label').textContent === 'After the move');
        const title = t.tabs().find((x) => x.type === 'folder').title;
        document.querySelector('[aria-label="Workspace menu"]').click();
        await t.menuChoose('Close workspace');
        await t.until(() => document.querySelector('[data-view=start]'));
        return { asked, title };)");
    EXPECT_EQ(renamed["asked"], (nlohmann::json { { "title", "Rename workspace" }, { "initial", "Before" } }));
    EXPECT_EQ(renamed["title"], "After the move");
    // Asking the program directly shows that the new name reached the workspace itself and is not
    // just a label in the page.
    EXPECT_EQ(invoke("open_workspace", { { "root", root } })["name"], "After the move");
    // The recent list is kept in local storage, so it needs time to reach the disk before the
    // restart.
    let_storage_settle();
    start();
    auto listed = run(R"(
        await t.until(() => document.querySelector('[data-view=start] .recents'));
        return [...document.querySelectorAll('[data-view=start] .recents li')].map((li) =>
          ({ name: li.querySelector('.name').textContent, path: li.querySelector('.path').textContent }));)");
    ASSERT_FALSE(listed.empty()) << listed.dump();
    EXPECT_EQ(listed[0]["name"], "After the move") << listed.dump();
}

TEST_F(FrontEnd, DroppingARequestOnAFolderMovesItAndTheOpenTabFollows)
{
    std::string root = make_workspace("Dragging", { "Mover", "Anchor" }, { "Target" });
    open_workspace(root);
    // Each event is given a new DataTransfer, so nothing can travel from dragstart to drop inside
    // it; the page has to remember the dragged row itself. Dropping the folder onto itself should
    // change nothing, which leaves nothing to wait for, so a fixed pause gives an error time to
    // show.
    auto outcome = run(R"(
        const ws = await window.__QUOLL__.invoke('open_workspace', { root: args[0] });
        const find = (name) => ws.nodes.find((n) => n.name === name);
        const mover = find('Mover');
        const target = find('Target');
        (await t.row(mover.path)).click();
        await t.until(() => t.tabs().some((x) => x.path === mover.path && x.active));
        const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() }));
        const source = await t.row(mover.path);
        fire(source, 'dragstart');
        const folder = await t.row(target.path);
        fire(folder, 'dragover');
        fire(folder, 'drop');
        fire(source, 'dragend');
        await t.until(() => t.tabs().some((x) => x.title === 'Mover' && x.path.startsWith(target.path + '/')));
        const tab = t.tabs().find((x) => x.title === 'Mover');
        // The same drop onto itself does nothing.
        const again = await t.row(target.path);
        fire(again, 'dragstart'); fire(again, 'dragover'); fire(again, 'drop'); fire(again, 'dragend');
        await t.sleep(300);
        return { tab, from: mover.path, errors: document.querySelector('.counter .e').textContent };)",
        { root });
    std::string moved = outcome["tab"]["path"];
    EXPECT_TRUE(outcome["tab"]["active"].get<bool>());
    EXPECT_FALSE(fs::exists(outcome["from"].get<std::string>()));
    EXPECT_TRUE(fs::exists(moved)) << moved;
    // Just the parent folder is compared; the file name is whatever the move gave it.
    EXPECT_EQ(fs::path(moved).parent_path(), fs::path(root) / "Target");
    EXPECT_EQ(outcome["errors"], "0");
    // The tree shows it inside the folder and the tab's stored path follows.
    auto stored = nlohmann::json::parse(run("return localStorage.getItem('quoll:openTabs:' + args[0]);", { root }).get<std::string>());
    // Restoring tabs relies on this stored path, so it has to name the new place as well.
    EXPECT_EQ(stored["active"]["path"], moved);
}

TEST_F(FrontEnd, TabsComeBackAfterARestart)
{
    std::string root = make_workspace("Restart", { "Alpha", "Beta" }, { "Folder" });
    open_workspace(root);
    // The tabs end up as Alpha, Globals, Beta and the unsaved one. The unsaved tab comes last, so
    // dropping it does not shift the others, and Globals in the middle is made active so that a
    // restart falling back to the first or last tab would be noticed.
    auto before = run(R"(
        const ws = await window.__QUOLL__.invoke('open_workspace', { root: args[0] });
        const alpha = ws.nodes.find((n) => n.name === 'Alpha');
        const beta = ws.nodes.find((n) => n.name === 'Beta');
        (await t.row(alpha.path)).click();
        await t.until(() => t.tabs().length === 1);
        t.button('Globals').click();
        await t.until(() => t.tabs().length === 2);
        (await t.row(beta.path)).click();
        await t.until(() => t.tabs().length === 3);
        // An unsaved tab has no file and is not kept.
        t.key('t', { ctrlKey: true });
        await t.until(() => t.tabs().length === 4);
        document.querySelector('[role=tab][data-tab-type=env]').click();
        await t.until(() => t.tabs().find((x) => x.active)?.type === 'env');
        return t.tabs();)",
        { root });
    ASSERT_EQ(before.size(), 4u);
    let_storage_settle();
    start();
    // Once three tabs are there, the extra 200 milliseconds give a fourth, wrongly restored one
    // the chance to appear before they are counted.
    auto after = run("await t.until(() => t.tabs().length >= 3); await t.sleep(200); return t.tabs();");
    ASSERT_EQ(after.size(), 3u) << after.dump();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i]["path"], before[i]["path"]);
        EXPECT_EQ(after[i]["title"], before[i]["title"]);
    }
    EXPECT_EQ(after[1]["type"], "env");
    // Index 1 is Globals, so the choice of active tab came back along with the order.
    EXPECT_TRUE(after[1]["active"].get<bool>());
}

}
}
