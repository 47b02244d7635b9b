// The window by keyboard alone: real key presses through the driver, which
// move the focus as a person's do, so what Tab reaches and where the focus
// goes back to are the window's own doing.
#include "frontend.h"

namespace quoll::test {
namespace {

class Keyboard : public FrontEnd {
protected:
    static void press(const std::vector<std::vector<std::string>>& chords) { page().press(chords); }

    // Where the focus is: inside which dialog, on which tree row or field.
    static nlohmann::json focus()
    {
        return run(R"(
          const at = document.activeElement;
          const dialog = at?.closest('dialog[open]');
          const tree = document.querySelector('[role=tree]');
          const row = tree && at === tree ? document.getElementById(tree.getAttribute('aria-activedescendant') || '') : null;
          return { tag: at?.tagName ?? null, inTree: !!tree && tree.contains(at), isTree: at === tree,
            row: row?.dataset.path ?? null, dialog: dialog?.dataset.modal ?? dialog?.getAttribute('aria-label') ?? null,
            field: at?.dataset?.field ?? at?.closest('[data-field]')?.dataset.field ?? null };)");
    }
};

TEST_F(Keyboard, TheTreeIsOneTabStopAndItsArrowsOpenARequest)
{
    std::string root = make_workspace("Keys", { "Top" }, { "Folder" });
    invoke("create_request", { { "dir", root + "/Folder" }, { "name", "Inner" }, { "protocol", "http" } });
    open_workspace(root);
    run("(await t.until(() => document.querySelector('[role=tree]'))).focus();");

    // Shift+Tab leaves the tree, Tab comes back to it, and the next Tab
    // leaves it again: no row is a stop of its own.
    press({ { keys::SHIFT, keys::TAB } });
    EXPECT_FALSE(focus()["inTree"]);
    press({ { keys::TAB } });
    EXPECT_TRUE(focus()["isTree"]);
    press({ { keys::TAB } });
    EXPECT_FALSE(focus()["inTree"]);
    press({ { keys::SHIFT, keys::TAB } });
    auto on = focus();
    ASSERT_TRUE(on["isTree"]) << on.dump();
    EXPECT_EQ(on["row"], root + "/Folder");

    // Right opens the folder, Down steps to the request inside, Enter opens it.
    press({ { keys::RIGHT }, { keys::DOWN } });
    std::string inner = run(R"(
      return await t.until(() => {
        const tree = document.querySelector('[role=tree]');
        const row = document.getElementById(tree.getAttribute('aria-activedescendant') || '');
        return row && row.dataset.kind === 'request' && row.dataset.path;
      });)");
    EXPECT_EQ(inner.rfind(root + "/Folder/", 0), 0u) << inner;
    press({ { keys::ENTER } });
    auto opened = run("return await t.until(() => t.tabs().find((x) => x.active && x.path === args[0]));", { inner });
    EXPECT_EQ(opened["title"], "Inner");
    EXPECT_TRUE(focus()["isTree"]);

    // Left goes back to the folder, a second Left closes it.
    press({ { keys::LEFT } });
    EXPECT_EQ(focus()["row"], root + "/Folder");
    press({ { keys::LEFT } });
    EXPECT_EQ(run("return document.querySelector(`[role=treeitem][data-path=\"${CSS.escape(args[0])}\"]`).getAttribute('aria-expanded');",
                  { root + "/Folder" }),
        "false");
}

TEST_F(Keyboard, ADialogKeepsTheFocusInsideAndGivesItBackOnClose)
{
    std::string root = make_workspace("Dialogs", { "Only" });
    open_workspace(root);
    run(R"(
      (await t.until(() => document.querySelector('[role=treeitem][data-kind=request]'))).click();
      const url = await t.until(() => document.querySelector('[data-view=request-editor] [data-field=url]'));
      url.focus();)");
    auto before = focus();
    ASSERT_EQ(before["field"], "url") << before.dump();

    // The settings dialog from its shortcut: Tab goes round inside it.
    press({ { keys::CONTROL, "," } });
    run("await t.until(() => document.querySelector('dialog[open][data-modal=settings]'));");
    for (int i = 0; i < 12; ++i) {
        press({ { keys::TAB } });
        auto inside = focus();
        ASSERT_EQ(inside["dialog"], "settings") << "after " << i + 1 << " Tab presses: " << inside.dump();
    }
    press({ { keys::ESCAPE } });
    run("await t.until(() => !document.querySelector('dialog[open]'));");
    EXPECT_EQ(focus()["field"], "url");

    // The palette gives it back too.
    press({ { keys::CONTROL, "k" } });
    auto palette = run("return await t.until(() => document.querySelector('dialog[open]')?.getAttribute('aria-label'));");
    EXPECT_EQ(palette, "Command palette");
    EXPECT_EQ(focus()["dialog"], "Command palette");
    press({ { keys::ESCAPE } });
    run("await t.until(() => !document.querySelector('dialog[open]'));");
    EXPECT_EQ(focus()["field"], "url");
}

}
}
