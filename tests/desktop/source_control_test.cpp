// The source-control panel and cloning in the real window, driving real git
// repositories on disk with a bare repository as the team's remote.

#include "frontend.h"

#include "../vcs/git_sandbox.h"
#include "support/file_text.h"
#include "support/process.h"
#include "window_pixels.h"

#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Page helpers of these tests: the panel, its rows, its menu and the
// notices that follow an action.
constexpr const char* SCM_HELPERS = R"JS(
  const scm = () => document.querySelector('[data-panel=source-control]');
  const rows = () => [...scm().querySelectorAll('.changes [data-path]')].map((r) => ({
    path: r.dataset.path, change: r.dataset.change, badge: r.querySelector('.badge').textContent,
    name: r.querySelector('.name').textContent, category: r.querySelector('.category').textContent }));
  const row = (path) => scm().querySelector(`.changes [data-path="${CSS.escape(path)}"]`);
  const summary = () => scm().querySelector('[data-field=summary]')?.textContent;
  const info = () => document.querySelector('[data-notice=info]')?.textContent;
  const error = () => document.querySelector('[data-notice=error] .text')?.textContent;
  // Errors logged in this page so far; earlier tests' errors stay in the log.
  const errors = () => Number(document.querySelector('.status .counter')?.getAttribute('aria-label')?.match(/(\d+) errors/)?.[1] ?? 0);
  // The error notice that comes after `before` errors, dismissed once read
  // so that later info notices show.
  const nextError = async (before) => {
    await t.until(() => errors() > before);
    const found = { text: error(), logged: errors() - before };
    t.button('Dismiss', document.querySelector('.status')).click();
    return found;
  };
  // Waits for an info notice; a new error notice fails the step.
  const notice = async (text) => {
    const before = errors();
    await t.until(() => info() === text || errors() > before);
    if (errors() > before) throw new Error('error notice: ' + error());
  };
  const menu = async () => {
    scm().querySelector('[aria-label="Source control menu"]').click();
    await t.until(() => document.querySelector('[role=menu]'));
    return [...document.querySelectorAll('[role=menuitem]')].map((b) => ({ label: b.querySelector('.label').textContent, disabled: b.disabled }));
  };
  const closeMenu = () => t.key('Escape');
  const refresh = async () => {
    await menu();
    await t.menuChoose('Refresh');
  };
  const commitWith = async (message) => {
    const box = await t.until(() => scm().querySelector('textarea[aria-label="Commit message"]'));
    t.type(box, message);
    await t.frame();
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true }));
    await notice('Changes committed');
    await t.until(() => summary() === 'Working tree clean');
  };
)JS";

// Sets up real repositories with git_in, lets the panel act on them through page scripts, and then
// often asks git itself whether the action took place. The tests share one home folder and window,
// so each uses workspace and remote names of its own, and a test that changes the window's
// surroundings puts them back.
class SourceControl : public FrontEnd {
protected:
    // This hides the base class's function of the same name, so that one has to be called
    // explicitly or the window would never be set up. Git's configuration is isolated first, so
    // that whatever the base setup starts already finds it that way.
    static void SetUpTestSuite()
    {
        isolate_git_configuration();
        FrontEnd::SetUpTestSuite();
    }

    // Puts the helpers in front of the script, so each call declares them afresh and nothing but
    // the page itself lasts from one call to the next. The helpers tell a new error from an old
    // one by the counter in the status bar: a script reads errors() before its action and
    // nextError waits for a higher number. A count label that is absent reads as 0.
    static nlohmann::json scm(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        return run(std::string(SCM_HELPERS) + script, std::move(arguments));
    }

    // A workspace whose files are committed on "main" in a repository of
    // their own.
    static std::string committed_workspace(const std::string& name, const std::vector<std::string>& requests)
    {
        // The checks here are EXPECT and not ASSERT because the function returns a value, and
        // ASSERT can be used just in functions that return void. A failed git call is therefore
        // recorded and the workspace path still returned.
        auto root = make_workspace(name, requests);
        EXPECT_EQ(git_in(root, { "init", "-q" }).status, 0);
        EXPECT_EQ(git_in(root, { "add", "-A" }).status, 0);
        EXPECT_EQ(git_in(root, { "commit", "-q", "-m", "first" }).status, 0);
        return root;
    }

    static std::string bare_remote(const std::string& name)
    {
        auto folder = s_home->path() / "remotes" / name;
        fs::create_directories(folder);
        EXPECT_EQ(git_in(folder, { "init", "-q", "--bare" }).status, 0);
        return "file://" + folder.string();
    }

    // Looks for the request by the name inside the file, since the file name need not match it.
    // The search is for a piece of text: "One" would also match a request called "One more", so
    // the names in a workspace must not begin with one another. The result is relative to the
    // root, which is the form of data-path in the panel and works in any clone.
    static std::string request_file(const std::string& root, const std::string& name)
    {
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().filename().string().ends_with(".request.yaml") && read_file_text(entry.path()).find("name: " + name) != std::string::npos)
                return fs::relative(entry.path(), root).string();
        ADD_FAILURE() << "no request named " << name << " under " << root;
        return {};
    }

    // Rewrites the request's URL in its file, as a teammate's editor would.
    static void set_url(const fs::path& file, const std::string& url)
    {
        // The whole text is read before the stream below truncates the file.
        std::string text = read_file_text(file);
        std::regex line(R"(url:[^\n]*)");
        // Just the first url line is replaced. If the file has none, one is added at the end,
        // which relies on the text ending in a newline. The new URL serves as a replacement
        // pattern, so a "$" in it could be taken as a reference to the match.
        std::string changed = std::regex_search(text, line) ? std::regex_replace(text, line, "url: " + url, std::regex_constants::format_first_only)
                                                            : text + "url: " + url + "\n";
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // a git command that follows sees the new content.
        std::ofstream(file, std::ios::trunc) << changed;
    }
};

// Starts from a workspace without a repository and waits for the panel's state to go from "plain"
// to "repo". The rows are awaited along with the state, because the new state alone does not
// promise that the list of changes is filled.
TEST_F(SourceControl, TurnsAWorkspaceIntoARepoAndNamesItsChanges)
{
    auto root = make_workspace("plain", { "List users" }, { "api" });
    open_workspace(root);
    auto before = scm(R"(
      await t.until(() => scm()?.dataset.state === 'plain');
      const text = scm().querySelector('.intro p').textContent;
      t.button('Turn into a shared team repo', scm()).click();
      await notice('Workspace is now a git repo');
      await t.until(() => scm().dataset.state === 'repo' && rows().length > 0);
      return { text, branch: scm().querySelector('[data-field=branch]').textContent,
        tooltip: scm().querySelector('[data-field=branch]').title, rows: rows(), summary: summary(),
        remoteHint: !!scm().querySelector('input[aria-label="Remote URL"]'), commit: t.button('Commit 3 changes', scm())?.disabled };)");
    EXPECT_EQ(before["text"], "Version this workspace and share it with your team over git.");
    EXPECT_EQ(before["branch"], "main");
    EXPECT_EQ(before["tooltip"], "Branch: main");
    EXPECT_TRUE(fs::exists(fs::path(root) / ".git"));
    // Every file is new: the request by its name, then the workspace files.
    std::vector<std::string> names;
    // Joins three fields into one string, such as "List users|request|U", so that a single
    // comparison covers name, category and badge.
    for (const auto& r : before["rows"]) {
        names.push_back(r["name"].get<std::string>() + "|" + r["category"].get<std::string>() + "|" + r["badge"].get<std::string>());
    }
    // front() on an empty vector is undefined, so the test stops here if there are no rows.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "List users|request|U");
    // Just the first place is fixed, that of the request; the workspace files are searched for
    // anywhere in the list.
    EXPECT_NE(std::find(names.begin(), names.end(), "quoll.workspace.yaml|workspace config|U"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), ".gitignore|workspace config|U"), names.end());
    EXPECT_EQ(before["remoteHint"], true);
}

// Restarts the program with a PATH that holds a single link, and restarts it once more with the
// normal one. The environment is read when the program starts, so changing the options without
// start() would have no effect on the running window.
TEST_F(SourceControl, ShowsWhenGitIsNotInstalled)
{
    // A PATH that finds the driver but no git.
    auto bin = s_home->path() / "no-git-bin";
    fs::create_directories(bin);
    // The driver is looked up under the test's own PATH, before the narrow one is in use. The
    // output ends in a newline, which is cut off because the text becomes the target of the link.
    auto driver = run_command("command -v WebKitWebDriver").output;
    driver.erase(driver.find_last_not_of("\n") + 1);
    // create_symlink throws if the name is taken, for instance by an earlier run in the same
    // folder, while remove just returns false when there is nothing to delete.
    fs::remove(bin / "WebKitWebDriver");
    fs::create_symlink(driver, bin / "WebKitWebDriver");
    auto root = make_workspace("no-git", { "One" });
    s_options.environment = { { "PATH", bin.string() } };
    start();
    open_workspace(root);
    auto shown = scm(R"(
      await t.until(() => scm()?.dataset.state === 'no-git');
      return { text: scm().querySelector('.intro p').textContent, link: scm().querySelector('.intro .link').textContent,
        menu: await menu() };)");
    // The menu opened by the script before is closed in a call of its own, after its entries were
    // returned.
    scm("closeMenu();");
    // The normal environment comes back before the results are judged, so that a failed check
    // cannot leave the following tests with a window that finds no git.
    s_options.environment.clear();
    start();
    EXPECT_EQ(shown["text"], "Git isn't installed. Install git to sync this workspace with your team.");
    EXPECT_EQ(shown["link"], "git-scm.com/downloads");
    // Comparing the whole list shows that no entry which needs git is offered, not even as a
    // disabled one.
    EXPECT_EQ(shown["menu"], nlohmann::json::parse(R"([{"label":"Refresh","disabled":false}])"));
}

// Follows one edit from the panel to the remote: commit, add the remote, push. At each stage the
// menu is read again, since its entries and their enabled state depend on whether a remote and an
// upstream exist.
TEST_F(SourceControl, CommitsAddsARemoteAndPushesWithoutAnUpstream)
{
    auto root = committed_workspace("pushing", { "Orders" });
    auto remote = bare_remote("pushing.git");
    // Changed after the first commit, so the panel has exactly one modified request to offer.
    set_url(fs::path(root) / request_file(root, "Orders"), "https://api.example.com/orders");
    open_workspace(root);
    // The URL is typed with spaces around it, and git's own answer below shows that they were
    // removed. The second menu is left open on purpose, since menuChoose picks Push from it. The
    // upstream in the branch tooltip is awaited after the push notice, so that the last menu is
    // read from the updated state.
    auto result = scm(R"(
      await t.until(() => summary() === '1 request');
      const label = t.button('Commit 1 change', scm());
      const blank = label.disabled;
      await commitWith('Orders get a URL');
      const commitGone = !scm().querySelector('textarea');
      // No remote yet: only Fetch, Refresh and the branch entries.
      const noRemote = (await menu()).map((i) => i.label);
      closeMenu();
      const url = scm().querySelector('input[aria-label="Remote URL"]');
      t.type(url, '  ' + args[0] + '  ');
      await t.frame();
      url.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await notice('Remote added');
      await t.until(() => !scm().querySelector('input[aria-label="Remote URL"]'));
      const withRemote = await menu();
      await t.menuChoose('Push');
      await notice('Pushed to upstream');
      await t.until(() => scm().querySelector('[data-field=branch]').title === 'Branch: main → origin/main');
      const afterPush = await menu();
      closeMenu();
      return { blank, commitGone, noRemote, withRemote, afterPush };)",
        { remote });
    EXPECT_EQ(result["blank"], true);
    EXPECT_EQ(result["commitGone"], true);
    EXPECT_EQ(result["noRemote"], nlohmann::json::parse(R"(["Fetch","Refresh","Create branch…","Checkout branch"])"));
    // Without an upstream Push is enabled with nothing ahead; Pull is not.
    EXPECT_EQ(result["withRemote"][0], nlohmann::json::parse(R"({"label":"Pull","disabled":true})"));
    EXPECT_EQ(result["withRemote"][1], nlohmann::json::parse(R"({"label":"Push","disabled":false})"));
    // The push has set an upstream and nothing is ahead of it any more, so both entries have
    // changed places compared with the menu before.
    EXPECT_EQ(result["afterPush"][0], nlohmann::json::parse(R"({"label":"Pull","disabled":false})"));
    EXPECT_EQ(result["afterPush"][1], nlohmann::json::parse(R"({"label":"Push","disabled":true})"));
    auto pushed = git_in(remote.substr(7), { "log", "-1", "--format=%s", "main" });
    EXPECT_EQ(pushed.output, "Orders get a URL\n");
    EXPECT_EQ(git_in(root, { "remote", "get-url", "origin" }).output, remote + "\n");
}

// Opens both kinds of diff: a request is compared field by field, any other file line by line. A
// line holding HTML tags must come out as text.
TEST_F(SourceControl, ShowsFieldLevelAndTextDiffsAsText)
{
    auto root = committed_workspace("diffs", { "Users" });
    // Committed with two lines first and rewritten afterwards, so that the file has an earlier
    // version to be compared with and does not count as new.
    std::ofstream(fs::path(root) / "notes.txt") << "one\ntwo\n";
    git_in(root, { "add", "-A" });
    git_in(root, { "commit", "-q", "-m", "notes" });
    auto request = request_file(root, "Users");
    set_url(fs::path(root) / request, "https://api.example.com/users");
    std::ofstream(fs::path(root) / "notes.txt", std::ios::trunc) << "one\n<b>bold</b>\n";
    open_workspace(root);
    // The summary names both kinds of change, which means the rows are there to be clicked. A
    // click on a row's line opens its diff and a second click closes it; the script does both for
    // the request. File header lines are left out, and each remaining line is written as its kind,
    // a space and its text.
    auto diffs = scm(R"(
      await t.until(() => summary() === '1 request · 1 file');
      const order = rows().map((r) => r.name);
      row(args[0]).querySelector('.line').click();
      const fields = await t.until(() => row(args[0]).querySelector('[data-diff=request]'));
      const changes = [...fields.querySelectorAll('.field')].map((f) => [f.querySelector('dt').textContent,
        f.querySelector('.before').textContent, f.querySelector('.after').textContent]);
      row('notes.txt').querySelector('.line').click();
      const text = await t.until(() => row('notes.txt').querySelector('[data-diff=text]'));
      const lines = [...text.querySelectorAll('.line')].filter((l) => l.dataset.kind !== 'header')
        .map((l) => l.dataset.kind + ' ' + l.textContent);
      const tooltip = row('notes.txt').querySelector('.line').title;
      const markup = !!text.querySelector('b');
      row(args[0]).querySelector('.line').click();
      await t.until(() => !row(args[0]).querySelector('[data-diff]'));
      return { order, changes, lines, tooltip, markup };)",
        { request });
    EXPECT_EQ(diffs["order"], nlohmann::json::parse(R"(["Users","notes.txt"])"));
    // The request was created without a URL, so the value before the change is empty.
    EXPECT_EQ(diffs["changes"], nlohmann::json::parse(R"([["URL","","https://api.example.com/users"]])"));
    // "context  one" has two spaces: the first joins kind and text, the second is the blank with
    // which a diff marks an unchanged line. In the same way the minus and plus signs belong to the
    // text.
    EXPECT_EQ(diffs["lines"], nlohmann::json::parse(R"(["hunk @@ -1,2 +1,2 @@","context  one","removed -two","added +<b>bold</b>"])"));
    EXPECT_EQ(diffs["tooltip"], "Show diff — notes.txt");
    EXPECT_EQ(diffs["markup"], false);
}

// Builds a real conflict: two clones change the same line from a common commit, the other side
// pushes first, and the panel then has to pull over a local commit. Keeping theirs settles the
// file, and one more commit finishes the merge.
TEST_F(SourceControl, PullWithAConflictIsSettledByKeepingTheirs)
{
    auto remote = bare_remote("team.git");
    auto mine = committed_workspace("mine", { "Shared" });
    git_in(mine, { "remote", "add", "origin", remote });
    // Pushing with -u sets the upstream. Without it the panel would have nothing to count the
    // local commit against, and Pull would be disabled.
    ASSERT_EQ(git_in(mine, { "push", "-q", "-u", "origin", "main" }).status, 0);
    auto request = request_file(mine, "Shared");
    // A teammate's clone changes the same request and pushes first.
    auto theirs = s_home->path() / "workspaces" / "theirs";
    // Cloned after the push, so that both sides start from the same first commit.
    ASSERT_EQ(git_in(s_home->path() / "workspaces", { "clone", "-q", remote, "theirs" }).status, 0);
    set_url(theirs / request, "https://theirs.example.com/");
    // The request file is already tracked, so -a is enough to include the change.
    git_in(theirs, { "commit", "-q", "-am", "theirs" });
    ASSERT_EQ(git_in(theirs, { "push", "-q" }).status, 0);
    // Both sides have now changed the url of the same base version in different ways, which git
    // cannot merge by itself.
    set_url(fs::path(mine) / request, "https://mine.example.com/");
    open_workspace(mine);
    // The error count is read before Pull is chosen, so that errors of earlier tests are not
    // mistaken for this one. nextError also dismisses the notice, because the info notice awaited
    // after "Keep theirs" would not show behind it. Before the last commit the warning and each
    // conflicted row must be gone.
    auto pulled = scm(R"(
      await commitWith('mine');
      await t.until(() => scm().querySelector('[data-field=ahead]'));
      const ahead = scm().querySelector('[data-field=ahead]').textContent;
      const items = await menu();
      const before = errors();
      await t.menuChoose(items[0].label);
      const { text: failure, logged } = await nextError(before);
      await t.until(() => rows().some((r) => r.change === 'conflicted'));
      const conflicted = rows();
      const warning = scm().querySelector('.warning').textContent;
      t.button('Keep theirs', row(args[0])).click();
      await notice('Kept their version');
      await t.until(() => !scm().querySelector('.warning') && rows().every((r) => r.change !== 'conflicted'));
      await commitWith('merge');
      return { ahead, pull: items[0].label, failure, logged, conflicted, warning };)",
        { request });
    EXPECT_EQ(pulled["ahead"], "1 to push");
    EXPECT_EQ(pulled["pull"], "Pull");
    EXPECT_EQ(pulled["failure"], "Merge left conflicts — resolve them in your git tool.");
    // One failed pull must be logged once, not once for the pull and again for the conflict.
    EXPECT_EQ(pulled["logged"], 1);
    ASSERT_FALSE(pulled["conflicted"].empty());
    EXPECT_EQ(pulled["conflicted"][0]["path"], request);
    EXPECT_EQ(pulled["conflicted"][0]["badge"], "!");
    EXPECT_EQ(pulled["warning"], "1 file needs attention — resolve in your git tool.");
    EXPECT_NE(read_file_text(fs::path(mine) / request).find("https://theirs.example.com/"), std::string::npos);
    // Empty porcelain output means that no change was left uncommitted, neither in the index nor
    // in the files.
    EXPECT_EQ(git_in(mine, { "status", "--porcelain" }).output, "");
}

// Checks the branch submenu while there is a single branch, creates a second one and switches back
// to the first. The submenu is a further element with the menu role, so the script takes the last
// of them to read its text.
TEST_F(SourceControl, CreatesAndChecksOutBranches)
{
    auto root = committed_workspace("branches", { "One" });
    open_workspace(root);
    // The menu is closed and opened again between the steps, so each choice starts from a fresh
    // one. The new name is typed with blanks around it and must be trimmed, as the notice and the
    // branch field show it without them. After each action the branch field is awaited too,
    // because the notice alone does not show that the panel has caught up.
    auto branches = scm(R"(
      await t.until(() => summary() === 'Working tree clean');
      await menu();
      const single = await (async () => {
        [...document.querySelectorAll('[role=menuitem]')].find((b) => b.querySelector('.label').textContent === 'Checkout branch').click();
        await t.frame();
        return [...document.querySelectorAll('[role=menu]')].pop().textContent.trim();
      })();
      closeMenu();
      await menu();
      await t.menuChoose('Create branch…');
      const field = await t.until(() => scm().querySelector('input[aria-label="New branch name"]'));
      const blank = t.button('Create', scm()).disabled;
      const focused = document.activeElement === field;
      t.type(field, ' feature-x ');
      await t.frame();
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await notice('Created and switched to feature-x');
      await t.until(() => scm().querySelector('[data-field=branch]').textContent === 'feature-x');
      const formGone = !scm().querySelector('input[aria-label="New branch name"]');
      await menu();
      [...document.querySelectorAll('[role=menuitem]')].find((b) => b.querySelector('.label').textContent === 'Checkout branch').click();
      await t.menuChoose('main');
      await notice('Switched to main');
      await t.until(() => scm().querySelector('[data-field=branch]').textContent === 'main');
      return { single, blank, focused, formGone };)");
    EXPECT_EQ(branches["single"], "No other branches");
    EXPECT_EQ(branches["blank"], true);
    EXPECT_EQ(branches["focused"], true);
    EXPECT_EQ(branches["formGone"], true);
    // git puts "* " before the current branch and two spaces before the others, so this output
    // shows both that feature-x exists and that it is no longer checked out.
    EXPECT_EQ(git_in(root, { "branch", "--list", "feature-x" }).output, "  feature-x\n");
}

// Tries three stored heights: one that fits, one too small to count and one far too large. Then it
// removes the stored height through the menu.
TEST_F(SourceControl, KeepsItsHeightWithinBoundsUntilReset)
{
    auto root = committed_workspace("height", { "A", "B" });
    // Both requests lie directly in the root, so the search need not go into subfolders. Changing
    // them gives the panel two rows and so some content to measure.
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().string().ends_with(".request.yaml"))
            set_url(entry.path(), "https://api.example.com/changed");
    // A stored height below 60 reads as none: the panel takes its natural
    // height and has nothing to reset.
    struct Case {
        const char* stored;
        bool kept;
    };
    // 90 is used as it stands. 20 is ignored, so no reset is offered. 100000 counts as stored, and
    // so can be reset, but the panel shows no more than its limit. The last case has to be one
    // that is kept, because the reset step after the loop works on the value it leaves behind.
    for (auto [stored, kept] : { Case { "90", true }, Case { "20", false }, Case { "100000", true } }) {
        // Written before the workspace is opened, so that the panel finds the value when it
        // appears.
        run("localStorage.setItem('quoll:sourceControlHeight', args[0]);", { stored });
        open_workspace(root);
        auto seen = scm(R"(
          await t.until(() => rows().length === 2);
          await t.frame();
          const content = scm().querySelector('.content').offsetHeight;
          const limit = Math.min(content, innerHeight * 0.7);
          const height = scm().querySelector('.body').getBoundingClientRect().height;
          const items = (await menu()).map((i) => i.label);
          closeMenu();
          return { height, limit, items };)");
        double height = seen["height"].get<double>();
        double limit = seen["limit"].get<double>();
        // The limit is the smaller of content and 70% of the window: with 900 pixels of content in
        // a window 1000 high it would be 700. The allowance of 1 covers fractions, as offsetHeight
        // is rounded while the measured height is not.
        if (std::string(stored) == "90")
            EXPECT_NEAR(height, 90, 1);
        else {
            // Never above its content nor 70% of the window; the sidebar may
            // squeeze it further.
            EXPECT_LE(height, limit + 1) << stored;
            // The lower bound tells a natural or capped height from one left over from the 90 of
            // the first case.
            EXPECT_GT(height, 90) << stored;
        }
        // The reset entry comes last in the menu when it is there at all, so looking at the last
        // label settles both cases.
        EXPECT_EQ(seen["items"].back() == "Reset panel height", kept) << stored;
    }
    auto reset = scm(R"(
      await menu();
      await t.menuChoose('Reset panel height');
      await t.frame();
      const items = (await menu()).map((i) => i.label);
      closeMenu();
      return { stored: localStorage.getItem('quoll:sourceControlHeight'), items };)");
    // getItem returns null for a key that does not exist, so the entry was removed and not
    // overwritten with some default.
    EXPECT_TRUE(reset["stored"].is_null());
    EXPECT_NE(reset["items"].back(), "Reset panel height");
}

// The folder chooser is the desktop's own dialog: the test types the folder
// into it as a user would.
static bool choose_folder_in_dialog(const Xvfb& display, const std::string& title, const fs::path& folder)
{
    // Stays empty until a window with the title is found, which makes it both the loop's condition
    // and the sign of failure.
    std::string id;
    // The dialog appears some time after the click, so it is polled for: 400 tries with 50 ms
    // between them give it at least 20 seconds.
    for (int attempt = 0; attempt < 400 && id.empty(); ++attempt) {
        id = x_tool(display, "xdotool search --name " + shell_quote(title) + " | head -1");
        // When nothing matched, find_last_not_of returns npos, adding 1 wraps to 0, and the whole
        // text is erased. Otherwise just the trailing newline goes, so that the id fits into the
        // commands below.
        id.erase(id.find_last_not_of("\n") + 1);
        if (id.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (id.empty())
        return false;
    // With --sync the call returns once the window has the focus. Keys sent earlier could land in
    // the program's own window.
    x_tool(display, "xdotool windowfocus --sync " + id);
    // Ctrl+L opens the location field of the GTK file chooser, so a full path can be typed instead
    // of clicking through folders.
    x_tool(display, "xdotool key --clearmodifiers ctrl+l");
    x_tool(display, "xdotool type --delay 5 " + shell_quote(folder.string()));
    x_tool(display, "xdotool key Return");
    // This says that the keys were sent, not that the dialog accepted the folder; the callers
    // learn that from what the page shows next.
    return true;
}

// Takes the clone from the view without a workspace to an opened repository. The C++ side steps in
// between the two page scripts, because the folder is chosen in a native dialog.
TEST_F(SourceControl, ClonesFromTheStartViewAndOpensTheClone)
{
    auto remote = bare_remote("shared.git");
    auto origin = committed_workspace("shared-origin", { "Cloned request" });
    git_in(origin, { "remote", "add", "origin", remote });
    // The bare repository has to hold the workspace before it is cloned, or the clone would have
    // nothing to open.
    ASSERT_EQ(git_in(origin, { "push", "-q", "-u", "origin", "main" }).status, 0);
    auto parent = s_home->path() / "clones";
    fs::create_directories(parent);
    // With no last workspace remembered, the reload leads to the start view, where the clone
    // button is.
    run("localStorage.removeItem('quoll:lastWorkspace');");
    reload();
    // The click comes last and its effect is not awaited here: the page can go on only after the
    // native dialog is answered, and that happens outside this script. One frame passes after
    // typing so that the button has become enabled.
    scm(R"(
      (await t.until(() => t.button('Clone repository…'))).click();
      const field = await t.until(() => document.querySelector('input[aria-label="Repository URL"]'));
      const choose = t.button('Choose folder & clone');
      if (!choose.disabled) throw new Error('enabled while blank');
      t.type(field, args[0]);
      await t.frame();
      choose.click();)",
        { remote });
    ASSERT_TRUE(choose_folder_in_dialog(*s_display, "Choose where to clone the repository", parent));
    auto opened = scm(R"(
      await notice('Repository cloned');
      await t.until(() => document.querySelector('.ws-name .label')?.textContent);
      await t.until(() => scm()?.dataset.state === 'repo' && summary() === 'Working tree clean');
      return { name: document.querySelector('.ws-name .label').textContent, dialog: !!document.querySelector('input[aria-label="Repository URL"]'),
        tooltip: scm().querySelector('[data-field=branch]').title };)");
    EXPECT_EQ(opened["dialog"], false);
    // The label is the name the workspace was created with and not that of the folder: the clone
    // itself lies in "shared", taken from shared.git, as the last check shows.
    EXPECT_EQ(opened["name"], "shared-origin");
    EXPECT_EQ(opened["tooltip"], "Branch: main → origin/main");
    EXPECT_TRUE(fs::exists(parent / "shared" / "quoll.workspace.yaml"));
}

// Clones from a repository that does not exist. The dialog has to stay open with its button
// enabled, so that the URL can be corrected and tried again.
TEST_F(SourceControl, CloneFailureKeepsTheDialogOpen)
{
    run("localStorage.removeItem('quoll:lastWorkspace');");
    reload();
    auto parent = s_home->path() / "clones-failing";
    fs::create_directories(parent);
    auto missing = "file://" + (s_home->path() / "remotes" / "nowhere.git").string();
    // The error count is kept on window because the script's own constants end with it, while the
    // page stays loaded until the next call reads the count. It is taken before Enter is pressed,
    // so the failure cannot slip in ahead of it.
    scm(R"(
      (await t.until(() => t.button('Clone repository…'))).click();
      const field = await t.until(() => document.querySelector('input[aria-label="Repository URL"]'));
      t.type(field, args[0]);
      await t.frame();
      window.__errorsBefore = errors();
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));)",
        { missing });
    ASSERT_TRUE(choose_folder_in_dialog(*s_display, "Choose where to clone the repository", parent));
    auto failed = scm(R"(
      const { text } = await nextError(window.__errorsBefore);
      return { text, open: !!document.querySelector('input[aria-label="Repository URL"]'),
        button: t.button('Choose folder & clone')?.disabled };)");
    // The text after the prefix comes from git and can differ between its versions, so just the
    // beginning is compared.
    EXPECT_TRUE(failed["text"].get<std::string>().starts_with("Clone failed: git exited with an error: ")) << failed["text"];
    EXPECT_EQ(failed["open"], true);
    EXPECT_EQ(failed["button"], false);
    // Closes the dialog for whatever runs next in the same window; if none is open, the script
    // does nothing.
    run("document.querySelector('dialog[open]') && t.button('Cancel', document.querySelector('dialog[open]')).click();");
}

}
}
