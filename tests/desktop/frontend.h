#pragma once

// The front end driven the way a user drives it: a private home with its
// own data folder, real workspaces made through the program's own commands,
// and scripts that click, type and read the page.

#include "webdriver.h"

#include "../vars/keyring_peer.h"

#include "support/temp_folder.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace quoll::test {

// Page helpers every front-end script can call, installed once per page.
inline constexpr const char* PAGE_HELPERS = R"JS(
  if (!window.__t) window.__t = {
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    frame: () => new Promise((r) => requestAnimationFrame(() => r())),
    async until(test, ms = 20000) {
      const end = Date.now() + ms;
      for (;;) {
        const value = test();
        if (value) return value;
        if (Date.now() > end) throw new Error('timed out waiting for ' + test);
        await new Promise((r) => setTimeout(r, 25));
      }
    },
    key(key, mods = {}) {
      const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods });
      (document.activeElement || document.body).dispatchEvent(e);
    },
    type(input, text) {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    },
    button(text, scope = document) {
      return [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
    },
    async row(path) {
      const viewport = document.querySelector('[role=tree]');
      const find = () => document.querySelector(`[role=treeitem][data-path="${CSS.escape(path)}"]`);
      for (let top = 0; !find() && viewport && top <= viewport.scrollHeight; top += viewport.clientHeight / 2) {
        viewport.scrollTop = top;
        viewport.dispatchEvent(new Event('scroll'));
        await this.frame();
      }
      return this.until(find);
    },
    async menuChoose(label) {
      const item = await this.until(() => [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.trim() === label));
      item.click();
    },
    async dialog(text) {
      const box = await this.until(() => document.querySelector('.dialog'));
      const input = box.querySelector('input');
      if (input && text !== undefined) this.type(input, text);
      await this.frame();
      [...box.querySelectorAll('button')].pop().click();
    },
    tabs: () => [...document.querySelectorAll('[role=tab][data-tab-id]')].map((t) => ({ type: t.dataset.tabType, path: t.dataset.tabPath,
      title: t.querySelector('.title').textContent, active: t.getAttribute('aria-selected') === 'true' })),
  };
)JS";

class FrontEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = new TempFolder("quoll-frontend");
        s_display = new Xvfb();
        s_options = {};
    }
    static void TearDownTestSuite()
    {
        s_session.reset();
        delete s_display;
        delete s_home;
    }

    // A fresh program in the same home: local storage and the data folder
    // survive, the page's memory does not.
    static void start(std::vector<std::string> arguments = {})
    {
        s_session.reset();
        s_session = std::make_unique<WebDriverSession>(*s_display, s_home->path(), std::move(arguments), s_bus, s_options);
        for (int attempt = 0; attempt < 400; ++attempt) {
            auto ready = s_session->run("return !!document.querySelector('.window') && !document.getElementById('splash');");
            if (ready["value"] == true)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the front end did not come up";
    }

    static WebDriverSession& page()
    {
        if (!s_session)
            start();
        return *s_session;
    }

    // Runs `script` with the helpers as `t`; the value, or the error text
    // as {"error": ...}.
    static nlohmann::json run(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        auto answer = page().run(std::string(PAGE_HELPERS) + "const t = window.__t;\n" + script, std::move(arguments));
        if (answer.contains("error"))
            ADD_FAILURE() << "page script failed: " << answer["error"];
        return answer.contains("value") ? answer["value"] : nlohmann::json();
    }

    static nlohmann::json invoke(const std::string& command, nlohmann::json args)
    {
        return run("return await window.__QUOLL__.invoke(args[0], args[1]);", { command, args });
    }

    // A real workspace made by the program's own commands: `requests`
    // named at the top level, one folder per entry of `folders`.
    static std::string make_workspace(const std::string& name, const std::vector<std::string>& requests,
        const std::vector<std::string>& folders = {})
    {
        auto root = s_home->path() / "workspaces" / name;
        std::filesystem::create_directories(root);
        invoke("create_workspace", { { "root", root.string() }, { "name", name }, { "seedSample", false } });
        for (const auto& folder : folders)
            invoke("create_folder", { { "parent", root.string() }, { "name", folder } });
        for (const auto& request : requests)
            invoke("create_request", { { "dir", root.string() }, { "name", request }, { "protocol", "http" } });
        return root.string();
    }

    static void open_workspace(const std::string& root)
    {
        run("localStorage.setItem('quoll:lastWorkspace', args[0]);", { root });
        reload();
        run("await t.until(() => document.querySelector('.ws-name .label')?.textContent && !document.getElementById('splash'));");
    }

    // The webview writes local storage to disk in batches about a second
    // apart; a program ended sooner loses the latest writes.
    static void let_storage_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }

    // Loads the page again: the boot sequence runs from the start.
    static void reload()
    {
        page().navigate("quoll://localhost/");
        for (int attempt = 0; attempt < 400; ++attempt) {
            auto ready = page().run("return !!document.querySelector('.window') && !document.getElementById('splash');");
            if (ready["value"] == true)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the page did not come back";
    }

    static inline TempFolder* s_home = nullptr;
    static inline Xvfb* s_display = nullptr;
    static inline std::unique_ptr<WebDriverSession> s_session;
    // The session bus the program gets; none unless a suite brings a keyring.
    static inline std::string s_bus;
    static inline SessionOptions s_options;
};

// A front end whose program keeps its vault's key in a real keyring on a
// private session bus.
class KeyringFrontEnd : public FrontEnd {
protected:
    static void SetUpTestSuite()
    {
        FrontEnd::SetUpTestSuite();
        s_bus = KeyringPeer::shared().address();
    }
    static void TearDownTestSuite()
    {
        FrontEnd::TearDownTestSuite();
        s_bus.clear();
    }
};

}
