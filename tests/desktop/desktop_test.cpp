// The desktop application end to end: the real program under Xvfb, its
// window looked at with the X tools and its page driven through
// WebKitWebDriver.
#include "webdriver.h"
#include "window_pixels.h"

#include "support/file_text.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Runs the real program once for the whole suite and checks it from two sides: from the X display,
// through window properties and captured pixels, and from inside its page, through scripts sent
// over a WebDriver session. The fixture owns the home folder, the display and the session, and its
// tests share them, so listeners, added elements and settings left by one test are still there for
// the next. A test that leaves the program's page must therefore go back to it. The two tests
// outside the fixture build their own display, home and session, because one needs a file in place
// before the program starts and the other ends the program.
class Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = new TempFolder("quoll-desktop");
        s_display = new Xvfb();
        // The session comes last because it is given the display and the home path, so both must
        // exist by now.
        s_session = new WebDriverSession(*s_display, s_home->path());
        // The page has shown the window and the bridge answers.
        for (int attempt = 0; attempt < 200; ++attempt) {
            // `typeof` answers even while the bridge is undefined, so an early attempt gives false
            // instead of a script error. After 200 attempts of 50 ms, about ten seconds, the loop
            // gives up without failing, and the tests then fail on their own expectations.
            auto ready = s_session->run("return typeof window.__QUOLL__ === 'object';");
            if (ready["value"] == true)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    static void TearDownTestSuite()
    {
        // The reverse of the set-up order: the session goes while its display and home folder
        // still exist, and the folder goes last.
        delete s_session;
        delete s_display;
        delete s_home;
    }

    // Returns the driver's whole reply, not the command's result. A successful call is read from
    // `value`, and a rejected one arrives as an object with `error`, which lets a test compare a
    // failure as a whole.
    static nlohmann::json invoke(const std::string& command, nlohmann::json args = nlohmann::json::object())
    {
        return s_session->run("return await window.__QUOLL__.invoke(args[0], args[1]);", { command, args });
    }

    // The qualified name is needed: inside the class a plain `x_tool` finds this member, which
    // hides the namespace function and takes no display.
    static std::string x_tool(const std::string& command) { return quoll::test::x_tool(*s_display, command); }

    static std::string window_id() { return quoll_window_id(*s_display); }

    // Counts from one capture. An empty capture leaves all three at zero, and since the tests ask
    // for strictly more than half of `total`, zero out of zero does not pass.
    struct PagePixels {
        size_t total = 0;
        size_t background = 0;
        size_t accent = 0;
    };

    static PagePixels count_page_pixels()
    {
        auto window = capture_window(*s_display, s_home->path() / "window.xwd");
        PagePixels pixels;
        pixels.total = window.rgb.size();
        for (uint32_t rgb : window.rgb) {
            // Pixels are read as 0xRRGGBB with a zero top byte. Red is shifted without a mask, so
            // anything in the top byte would end up in it. For example 0x20b0a0 gives red 0x20,
            // green 0xb0 and blue 0xa0, which counts as accent below.
            uint32_t red = rgb >> 16;
            uint32_t green = (rgb >> 8) & 0xff;
            uint32_t blue = rgb & 0xff;
            // An exact match, so blended pixels at the edges of text are not counted as
            // background.
            if (rgb == 0x1e1e22)
                ++pixels.background;
            // A range instead of one colour, so shades and smoothed edges of the marks count too.
            // White fails on red and the background fails on green, so no pixel is counted twice.
            if (red < 0x60 && green > 0x90 && blue > 0x80)
                ++pixels.accent;
        }
        return pixels;
    }

    // Static because gtest makes a new fixture object for each test while these must outlive them
    // all. They are null until the suite's set-up and are freed in its tear-down.
    static inline TempFolder* s_home = nullptr;
    static inline Xvfb* s_display = nullptr;
    static inline WebDriverSession* s_session = nullptr;
};

TEST_F(Desktop, TheWindowShowsThePageAtItsSizeWithItsIcon)
{
    std::string id = window_id();
    // Stops here on an empty id, since the commands below are built from it. The window tree in
    // the message shows what the display held instead.
    ASSERT_FALSE(id.empty()) << x_tool("xwininfo -root -tree");
    std::string info = x_tool("xwininfo -id " + id);
    EXPECT_NE(info.find("Width: 1100"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 720"), std::string::npos) << info;
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    std::string hints = x_tool("xprop -id " + id + " WM_NORMAL_HINTS WM_NAME _NET_WM_ICON");
    // 720 appears in two roles: it is the height at which the window opens and the least width it
    // may be resized to.
    EXPECT_NE(hints.find("minimum size: 720 by 480"), std::string::npos) << hints;
    EXPECT_NE(hints.find("WM_NAME(STRING) = \"Quoll\""), std::string::npos) << hints;
    EXPECT_NE(hints.find("Icon (32 x 32)"), std::string::npos) << hints;

    // The screenshot holds the page: its dark background and its teal marks. The
    // page may still be painting its first frame; it is looked at again
    // until it shows or the attempts run out.
    PagePixels pixels;
    // `pixels` lives outside the loop so that the last capture is the one judged below. The 100
    // attempts of 100 ms allow about ten seconds plus the time for the captures.
    for (int attempt = 0; attempt < 100; ++attempt) {
        pixels = count_page_pixels();
        if (pixels.background > pixels.total / 2 && pixels.accent > 20)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(pixels.background, pixels.total / 2) << "the page's background fills the window";
    EXPECT_GT(pixels.accent, 20u) << "the page's teal marks show";
}

TEST_F(Desktop, ThePageCallsCommandsAndHearsEvents)
{
    // Two separate version numbers are expected, 0.3.0 inside the pong and 2.1.0 from the app
    // command, so a change to one does not change the other.
    EXPECT_EQ(invoke("ping")["value"], "pong from Quoll core v0.3.0");
    EXPECT_EQ(invoke("plugin:app|version")["value"], "2.1.0");
    EXPECT_EQ(invoke("plugin:app|name")["value"], "Quoll");
    EXPECT_EQ(invoke("plugin:window|is_visible")["value"], true);
    // The event is emitted only after `listen` has resolved. Sent earlier, it could pass before
    // the listener is in place, and the promise would then stay pending.
    auto heard = s_session->run(R"(
        const bridge = window.__QUOLL__;
        const received = new Promise((resolve) => {
          bridge.listen('test:echo', (event) => resolve(event)).then(() =>
            bridge.invoke('plugin:event|emit', { event: 'test:echo', payload: { n: 7 } }));
        });
        return await received;)");
    // The whole event object is compared, so an additional field in it would fail the test too.
    EXPECT_EQ(heard["value"], (nlohmann::json { { "event", "test:echo" }, { "payload", { { "n", 7 } } } }));
}

// A failed call rejects with one frozen object, the text as `message` and
// `code` null where the core names no failure code; a value that cannot be
// sent fails the same way without reaching the core.
TEST_F(Desktop, FailedCallsRejectWithAFrozenMessageAndCode)
{
    // `caught` returns null when a call succeeds, which then fails the comparisons below. It
    // copies the fields into a plain object and sorts the keys, so their order on the error does
    // not matter.
    auto seen = s_session->run(R"(
      const caught = async (call) => {
        try { await call(); return null; } catch (e) {
          return { message: e.message, code: e.code, frozen: Object.isFrozen(e), keys: Object.keys(e).sort() };
        }
      };
      const cyclic = {}; cyclic.self = cyclic;
      return [
        await caught(() => window.__QUOLL__.invoke('no_such_command', {})),
        await caught(() => window.__QUOLL__.invoke('ping', cyclic)),
      ];)");
    ASSERT_TRUE(seen.contains("value")) << seen.dump();
    auto& unknown = seen["value"][0];
    EXPECT_EQ(unknown["message"], "Command no_such_command not found");
    EXPECT_EQ(unknown["code"], nullptr);
    EXPECT_EQ(unknown["frozen"], true);
    // Two bare strings in braces build a JSON array. An object would need each element to be a
    // pair that starts with a string.
    EXPECT_EQ(unknown["keys"], (nlohmann::json { "code", "message" }));
    auto& unsendable = seen["value"][1];
    // Only the word `cyclic` is looked for, so the rest of the wording may vary. If `message` is
    // not a string, `get` throws and the test fails.
    EXPECT_NE(unsendable["message"].get<std::string>().find("cyclic"), std::string::npos) << unsendable.dump();
    EXPECT_EQ(unsendable["frozen"], true);
}

TEST_F(Desktop, FailedCallsCarryTheirTexts)
{
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* error;
    };
    // The texts differ in how they name the command: an ACL refusal repeats the full name, while
    // an unknown plugin command is named by the part after the bar, so `plugin:tray|new` gives
    // `Command new not found`. The download case depends on no earlier test having found an update
    // in this shared program.
    const Case cases[] = {
        { "plugin:window|close", nlohmann::json::object(), "Command plugin:window|close not allowed by ACL" },
        { "plugin:clipboard-manager|read_text", nlohmann::json::object(),
            "Command plugin:clipboard-manager|read_text not allowed by ACL" },
        { "plugin:dialog|ask", nlohmann::json::object(), "Command plugin:dialog|ask not allowed by ACL" },
        { "plugin:tray|new", nlohmann::json::object(), "Command new not found" },
        { "plugin:webview|internal_toggle_devtools", nlohmann::json::object(),
            "Command internal_toggle_devtools not found" },
        { "no_such_command", nlohmann::json::object(), "Command no_such_command not found" },
        { "plugin:opener|open_url", { { "url", "file:///etc/passwd" } }, "Not allowed to open url file:///etc/passwd" },
        { "plugin:opener|open_url", { { "url", "https://example.com/" }, { "with", "sh" } },
            "Not allowed to open url https://example.com/ with sh" },
        { "plugin:updater|download", nlohmann::json::object(),
            "no update has been found to download; check for one first" },
        { "plugin:updater|install", nlohmann::json::object(), "updates install only into the packaged application, "
                                                                 "and this Quoll was not started as one" },
        { "plugin:window|set_theme", { { "theme", "purple" } }, "unknown theme `purple`: expected light, dark or null" },
    };
    for (const auto& c : cases) {
        // The two `open_url` cases share this label; the expected text in the failure message
        // tells them apart.
        SCOPED_TRACE(c.command);
        // Comparing the whole reply also rejects a call that unexpectedly succeeds, since its
        // reply holds `value` instead of `error`.
        EXPECT_EQ(invoke(c.command, c.args), (nlohmann::json { { "error", c.error } }));
    }
}

TEST_F(Desktop, ACallWithoutTheKeyIsAnsweredWithARefusal)
{
    // These messages go straight to the native handler, past the bridge. One is an object with a
    // key field, the other a bare string that has none. The handler answers with JSON text, hence
    // the parse, and a refusal is a normal answer with `ok` false; a rejected promise would end
    // the script.
    auto answer = s_session->run(R"(
        const post = (message) => window.webkit.messageHandlers.quoll.postMessage(message).then(JSON.parse);
        return [await post({ key: '00000000000000000000000000000000', cmd: 'ping', args: '{}' }),
                await post('ping')];)");
    nlohmann::json refused { { "ok", false }, { "value", "the call carries no key of this application" } };
    EXPECT_EQ(answer["value"], nlohmann::json::array({ refused, refused }));
}

TEST_F(Desktop, OnlyTheHashedInlineScriptsRun)
{
    // Each probe is read right after it is made: an inline script runs while it is being appended,
    // and `click()` calls its handlers before it returns. The two evaluators throw when they are
    // blocked, hence the `try` blocks. The `hashed` probe looks for the theme attribute on the
    // root element. The added script and button stay in the shared page.
    auto outcome = s_session->run(R"(
        const result = { hashed: document.documentElement.dataset.theme !== undefined };
        const inline = document.createElement('script');
        inline.textContent = 'window.unhashedRan = true;';
        document.head.appendChild(inline);
        result.unhashed = window.unhashedRan === true;
        const button = document.createElement('button');
        button.setAttribute('onclick', 'window.handlerRan = true;');
        document.body.appendChild(button);
        button.click();
        result.handler = window.handlerRan === true;
        try { window.eval('1 + 1'); result.eval = true; } catch (error) { result.eval = false; }
        try { new Function('return 1')(); result.functionConstructor = true; } catch (error) { result.functionConstructor = false; }
        return result;)");
    EXPECT_EQ(outcome["value"], (nlohmann::json { { "hashed", true }, { "unhashed", false }, { "handler", false },
                                    { "eval", false }, { "functionConstructor", false } }));
}

TEST_F(Desktop, ASecondLaunchHandsItsFolderToTheRunningPage)
{
    // The listener is in place before the second process starts, so its event cannot be missed.
    s_session->run(R"(
        window.openPaths = 0;
        await window.__QUOLL__.listen('open-path', () => { window.openPaths += 1; });)");
    fs::path folder = s_home->path() / "second folder";
    fs::create_directories(folder);
    // The second launch gets an option, a path that does not exist and a real folder, and only the
    // folder should be handed over. It needs the same home and display as the running program in
    // order to find it.
    BackgroundProcess second({ quoll_binary(), "--flag", (s_home->path() / "no-such").string(), folder.string() },
        private_environment(s_home->path(), s_display->display()));
    EXPECT_EQ(second.wait_for_exit(std::chrono::seconds(60)), 0);
    nlohmann::json heard;
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The count must be exactly one. If the event came twice, the loop would run to its end
        // and the expectation below would fail.
        heard = s_session->run("return window.openPaths;");
        if (heard["value"] == 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(heard["value"], 1);
    // The page answers "open-path" by taking the folder, once, and opening
    // it: a plain folder is offered to become a workspace.
    nlohmann::json shown;
    for (int attempt = 0; attempt < 200; ++attempt) {
        shown = s_session->run("return document.querySelector('#dialog-title')?.textContent ?? null;");
        if (shown["value"] == "Not a Quoll workspace")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(shown["value"], "Not a Quoll workspace");
    // The dialog is closed so that it does not cover the shared page in later tests.
    s_session->run("[...document.querySelectorAll('.dialog button')].find((b) => b.textContent === 'Cancel').click();");
    EXPECT_EQ(invoke("take_launch_path")["value"], nullptr);
}

TEST_F(Desktop, AgentSessionsAndTheirEndReachThePage)
{
    // Both listeners are set before access is switched on, and payloads are collected in arrays so
    // that quick successive events are all kept.
    s_session->run(R"(
        window.agentSessions = [];
        window.agentLog = [];
        await window.__QUOLL__.listen('agent-sessions', (event) => { window.agentSessions.push(event.payload); });
        await window.__QUOLL__.listen('agent-log', (event) => { window.agentLog.push(event.payload); });)");
    auto on = invoke("agent_set_enabled", { { "enabled", true } });
    ASSERT_EQ(on["value"]["listening"], true) << on.dump();
    fs::path workspace = s_home->path() / "agent-ws";
    fs::create_directories(workspace);
    write_text(workspace / "quoll.workspace.yaml", "name: Agents\n");
    fs::path socket = s_home->path() / "data" / "dev.quollapp.desk" / "agent.sock";
    // Two lines, each ended by a newline: a greeting with the version and workspace, then the
    // `initialize` request. The client name and version given here are the ones the page must show
    // later.
    std::string hello = nlohmann::json({ { "v", 1 }, { "workspace", workspace.string() } }).dump() + "\n"
        + R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"page-agent","version":"3"}}})"
        + "\n";
    // Hex carries the newlines and quotes of the message through a command-line argument: `{`
    // becomes 7b and a newline 0a. The bytes are taken as unsigned so that a value above 127 does
    // not give a negative index.
    std::string hex;
    for (unsigned char c : hello) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    // An agent that stays connected until the broker ends its session.
    BackgroundProcess agent({ "/usr/bin/python3", QUOLL_SOURCE_DIR "/tests/mcp_server/peers/socket_peer.py", "client",
                                socket.string(), hex, "0", "60000" },
        {});
    // Returns the last value seen instead of a yes or no, so that a timeout after about ten
    // seconds shows in the caller's expectation what the page really held.
    auto wait_for = [](const std::string& expression, const nlohmann::json& expected) {
        nlohmann::json seen;
        for (int attempt = 0; attempt < 200; ++attempt) {
            seen = s_session->run("return " + expression + ";");
            if (seen["value"] == expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return seen["value"];
    };
    // Each payload is the full list of sessions, so the newest one is enough. `?.` covers the time
    // before the first event, and the id, which can vary, is reduced to whether it is positive.
    EXPECT_EQ(wait_for("window.agentSessions.at(-1)?.map((s) => [s.id > 0, s.client, s.clientVersion, s.workspace, s.canWrite])",
                  nlohmann::json::array({ { true, "page-agent", "3", workspace.string(), false } })),
        nlohmann::json::array({ { true, "page-agent", "3", workspace.string(), false } }));

    // Access off: the session ends, logs why, and the page hears both.
    EXPECT_EQ(invoke("agent_set_enabled", { { "enabled", false } })["value"]["listening"], false);
    EXPECT_EQ(wait_for("window.agentSessions.at(-1)?.length", 0), 0);
    EXPECT_EQ(wait_for("window.agentLog.filter((e) => e.tool === 'disconnect').map((e) => [e.client, e.outcome, e.error])",
                  nlohmann::json::array({ { "page-agent", "denied", "Agent access is off" } })),
        nlohmann::json::array({ { "page-agent", "denied", "Agent access is off" } }));
    // Switching access off must also remove the socket file, not just end the session.
    EXPECT_FALSE(fs::exists(socket));
}

TEST_F(Desktop, APageOfALoopbackServerCannotCallCommands)
{
    TempFolder site("quoll-remote");
    write_text(site.path() / "page.html", "<!doctype html><title>remote</title><p>remote</p>");
    int port = free_port();
    Peer server({ "/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                    site.path().string(), std::to_string(port) },
        port);
    s_session->navigate("http://127.0.0.1:" + std::to_string(port) + "/page.html");
    // The page has no bridge, yet the native handler can still be reached from it, so the refusal
    // has to come from the program's side of the call.
    auto outcome = s_session->run(R"(
        const result = { bridge: typeof window.__QUOLL__ };
        const answer = await window.webkit.messageHandlers.quoll
          .postMessage({ key: '0123456789abcdef0123456789abcdef', cmd: 'ping', args: '{}' });
        result.answer = JSON.parse(answer);
        return result;)");
    EXPECT_EQ(outcome["value"]["bridge"], "undefined");
    EXPECT_EQ(outcome["value"]["answer"]["ok"], false);
    // Later tests in this suite use the same session and need the program's own page, where the
    // bridge exists.
    s_session->navigate("quoll://localhost/");
}

TEST(DesktopSetUp, ABrokerThatCannotStartLeavesOneLineAndTheWindowRunning)
{
    Xvfb display;
    TempFolder home("quoll-desktop-broker");
    fs::path socket = home.path() / "data" / "dev.quollapp.desk" / "agent.sock";
    fs::create_directories(socket.parent_path());
    // A regular file stands where the socket should go. It has to be there before the program
    // starts, which is why this test cannot use the shared session.
    write_text(socket, "in the way");
    {
        WebDriverSession session(display, home.path());
        nlohmann::json status;
        for (int attempt = 0; attempt < 200; ++attempt) {
            // Gives null until the bridge exists, so the loop goes on until a status object
            // arrives.
            status = session.run("return window.__QUOLL__ ? await window.__QUOLL__.invoke('agent_status', {}) : null;");
            if (status["value"].is_object())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // `enabled` is the setting and `listening` the actual state: a failed start leaves the
        // setting on.
        EXPECT_EQ(status["value"]["enabled"], true) << status.dump();
        EXPECT_EQ(status["value"]["listening"], false);
    }
    std::ifstream err(home.path() / "driver.err");
    std::vector<std::string> lines;
    for (std::string line; std::getline(err, line);)
        if (line.starts_with("agent broker unavailable: "))
            lines.push_back(line);
    // Comparing the whole list means that a missing line and a repeated one both fail.
    EXPECT_EQ(lines, std::vector<std::string> { "agent broker unavailable: " + socket.string()
                                                    + " exists and isn't a socket; not touching it" });
    EXPECT_EQ(quoll::test::read_file_text(socket), "in the way");
}

TEST(DesktopExit, TheActiveWorkspacePointerIsClearedUnlessTheFlagSaysOtherwise)
{
    Xvfb display;
    // The first round leaves the setting alone, so it also checks that clearing is on by default;
    // the second switches it off. Each round has a fresh home, so no pointer file carries over.
    for (bool clear_on_exit : { true, false }) {
        SCOPED_TRACE(clear_on_exit ? "flag on" : "flag off");
        TempFolder home("quoll-desktop-exit");
        fs::path workspace = home.path() / "ws";
        fs::create_directories(workspace);
        write_text(workspace / "quoll.workspace.yaml", "name: Exit\n");
        fs::path app_data = home.path() / "data" / "dev.quollapp.desk";
        fs::path socket = home.path() / "run" / "dev.quollapp.desk" / "instance.sock";
        {
            WebDriverSession session(display, home.path());
            nlohmann::json steps = session.run(R"(
                const bridge = window.__QUOLL__;
                await bridge.invoke('open_workspace', { root: args[0] });
                await bridge.invoke('set_active_workspace', { root: args[0], environment: null });
                if (!args[1]) await bridge.invoke('mcp_set_clear_on_exit', { enabled: false });
                return true;)",
                { workspace.string(), clear_on_exit });
            ASSERT_FALSE(steps.contains("error")) << steps.dump();
            // Without this check the first round could pass merely because the file had never been
            // written.
            ASSERT_TRUE(fs::exists(app_data / "active-workspace.json"));
            // The program ends while the driver waits for this script's answer.
            try {
                session.run("window.__QUOLL__.invoke('plugin:process|exit', { code: 0 });");
            } catch (const std::exception&) {
            }
            // The instance's socket goes once the exit steps are done.
            for (int attempt = 0; attempt < 600 && fs::exists(socket); ++attempt)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The wait allows 600 attempts of 50 ms, about 30 seconds. A socket that is still
            // there means the exit steps did not finish, and the check below would then judge the
            // file too early.
            EXPECT_FALSE(fs::exists(socket));
        }
        // With the flag on the file must be gone, with it off it must remain, so its existence is
        // the opposite of the flag.
        EXPECT_EQ(fs::exists(app_data / "active-workspace.json"), !clear_on_exit);
    }
}

}
}
