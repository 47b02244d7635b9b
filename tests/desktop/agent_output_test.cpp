// The "AI agents" part of a request's settings end to end: what the user
// sets there is what the saved file holds, and what the core reads back.
#include "frontend.h"

#include "support/file_text.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Each script gets this text in front of it, so `o` sits beside the page helper `t` that it calls.
// `rows()` reads the fields afresh on every call, so a result kept from an earlier call stays a
// snapshot. `set()` treats a select apart because assigning `value` from a script fires no event:
// it sends the bubbling `change` itself, while other inputs go through `t.type`. Both wait a frame
// before returning.
constexpr const char* OUTPUT_HELPERS = R"JS(
  const o = {
    root: () => document.querySelector('[data-view=request-editor]'),
    section: () => o.root()?.querySelector('[data-setting=agentOutput]'),
    async open(path) {
      (await t.row(path)).click();
      await t.until(() => o.root());
      o.root().querySelector('[data-editor-tab=settings]').click();
      await t.until(() => o.section());
      await t.frame();
    },
    rows: () => [...o.section().querySelectorAll('[data-capture]')].map((r) => ({
      from: r.querySelector('[data-field=from]').value, path: r.querySelector('[data-field=path]').value,
      placeholder: r.querySelector('[data-field=path]').placeholder, into: r.querySelector('[data-field=into]').value,
      warning: r.querySelector('[data-warning]')?.textContent ?? null })),
    async set(i, field, text) {
      const input = o.section().querySelectorAll('[data-capture]')[i].querySelector(`[data-field=${field}]`);
      if (input.tagName === 'SELECT') { input.value = text; input.dispatchEvent(new Event('change', { bubbles: true })); }
      else t.type(input, text);
      await t.frame();
    },
    suggestions: () => [...o.section().querySelectorAll('datalist option')].map((x) => x.value),
  };
)JS";

class AgentOutput : public FrontEnd {
protected:
    // Helpers and script run as one body, so a script must not declare its own `o`. Nothing
    // declared in one call is left for the next, which is why the second script below declares `s`
    // and `title` again.
    static nlohmann::json output_run(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        return run(std::string(OUTPUT_HELPERS) + script, std::move(arguments));
    }
};

TEST_F(AgentOutput, WhatTheSectionSetsIsWhatTheFileHolds)
{
    std::string root = make_workspace("Output", { "Login" });
    auto path = invoke("open_workspace", { { "root", root } })["nodes"][0]["path"].get<std::string>();
    // Three variables, of which only `token` may be offered as a target: `plain` isn't secret, and
    // `stamp` is secret but its value is a script. The file has to be on disk before the page
    // opens the workspace below.
    fs::create_directories(fs::path(root) / ".env");
    write_text(fs::path(root) / ".env" / "Staging.env.yaml",
        "id: 33333333-3333-4333-8333-333333333333\nname: Staging\nvariables:\n"
        "  - key: plain\n    value: x\n"
        "  - key: token\n    secret: true\n    reference: 44444444-4444-4444-8444-444444444444\n"
        "  - key: stamp\n    value: Date.now()\n    secret: true\n    script: true\n");
    open_workspace(root);

    // The first row goes through three states. With `access_token` into `plain`, both the path and
    // the target are wrong, and the path's warning is the one shown. Adding the `/` brings out the
    // target's warning, and `token` clears it. The title is read before the save click, and the
    // wait for `Save request` holds the script until the page no longer counts the request as
    // changed, so the file can be read afterwards.
    auto seen = output_run(R"(await o.open(args[0]);
        const s = o.section();
        const empty = s.querySelector('.empty')?.textContent ?? null;
        const box = s.querySelector('[data-field=hideResponse]');
        box.click(); await t.frame();
        t.button('Add a value to save', s).click(); await t.frame();
        await o.set(0, 'path', 'access_token'); await o.set(0, 'into', 'plain');
        const pointer = o.rows()[0].warning;
        await o.set(0, 'path', '/access_token');
        const notSecret = o.rows()[0].warning;
        await o.set(0, 'into', 'token');
        const fine = o.rows()[0].warning;
        t.button('Add a value to save', s).click(); await t.frame();
        await o.set(1, 'from', 'header');
        const headerRow = o.rows()[1];
        const title = () => o.root().querySelector('[data-action=save]').title;
        const dirty = title();
        o.root().querySelector('[data-action=save]').click();
        await t.until(() => title() === 'Save request');
        return { empty, pointer, notSecret, fine, headerRow, suggestions: o.suggestions(), dirty, rows: o.rows().length };)",
        { path });
    EXPECT_EQ(seen["empty"], "Nothing is saved. Add a value, for example a token, to keep it in a secret variable for later requests.");
    EXPECT_EQ(seen["pointer"], "A body path is a JSON pointer: start it with /");
    EXPECT_EQ(seen["notSecret"], "{{plain}} isn't a secret variable in Staging");
    EXPECT_EQ(seen["fine"], nullptr);
    // Choosing `header` changes the path's placeholder to a header name, and a row that is still
    // empty carries no warning.
    EXPECT_EQ(seen["headerRow"], (nlohmann::json { { "from", "header" }, { "path", "" }, { "placeholder", "X-Session" }, { "into", "" },
                                     { "warning", nullptr } }));
    EXPECT_EQ(seen["suggestions"], nlohmann::json::array({ "token" }));
    EXPECT_EQ(seen["dirty"], "Save request (unsaved changes)");

    // The half-filled header row is not saved; the core reads back the rest.
    auto saved = invoke("load_request", { { "path", path } });
    // The ticked `hideResponse` box is stored under the name `secret`, next to the list of
    // captures.
    EXPECT_EQ(saved["agentOutput"], (nlohmann::json { { "secret", true },
                                        { "capture", nlohmann::json::array({ { { "from", "body" }, { "path", "/access_token" }, { "into", "token" } } }) } }))
        << read_file_text(path);

    // Unticking and removing the row leaves the setting out of the file.
    output_run(R"(const s = o.section();
        s.querySelector('[data-field=hideResponse]').click(); await t.frame();
        while (o.rows().length) { t.button('Remove', s.querySelector('[data-capture]')).click(); await t.frame(); }
        const title = () => o.root().querySelector('[data-action=save]').title;
        o.root().querySelector('[data-action=save]').click();
        await t.until(() => title() === 'Save request');)");
    // Searches the file's text and not a parsed request, so a leftover `agentOutput` key would
    // fail here even with an empty or false value.
    EXPECT_EQ(read_file_text(path).find("agentOutput"), std::string::npos) << read_file_text(path);
}

}
}
