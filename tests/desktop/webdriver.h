#pragma once

// The real program under Xvfb, driven through WebKitWebDriver the way every
// end-to-end test of the front end drives it: the driver starts quoll with
// --automation in a private home, and the test runs scripts in its page.

#include "../engine/peer.h"
#include "commands/terms.h"
#include "support/background_process.h"
#include "support/process_report.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"
#include "util/app_identity.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quoll::test {

// How long the driver and the program may take to come up under a loaded machine.
constexpr auto SESSION_START_LIMIT = std::chrono::seconds(60);
constexpr int SESSION_START_ATTEMPTS = 2;
// How long one page script may run: a loaded two-core machine needs far more
// than the driver's 30 s default for a script that opens dozens of tabs. Below
// the transport's own limit, so the driver answers with a script time-out.
constexpr auto PAGE_SCRIPT_LIMIT = std::chrono::seconds(100);

// The driver's codes for keys that are not characters.
namespace keys {
inline const std::string TAB = "\uE004";
inline const std::string ENTER = "\uE007";
inline const std::string SHIFT = "\uE008";
inline const std::string CONTROL = "\uE009";
inline const std::string ESCAPE = "\uE00C";
inline const std::string LEFT = "\uE012";
inline const std::string UP = "\uE013";
inline const std::string RIGHT = "\uE014";
inline const std::string DOWN = "\uE015";
}

inline std::string quoll_binary()
{
    return std::string(QUOLL_BINARY_DIR) + "/src/quoll";
}

// One WebDriver request; a transport failure names the request, so a CI log
// says which step hung.
inline nlohmann::json http_json(const std::string& method, const std::string& url, const nlohmann::json* body,
    long timeout_seconds = 120)
{
    CURL* curl = curl_easy_init();
    std::string response;
    std::string text = body ? body->dump() : "";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
    if (body)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        throw std::runtime_error("webdriver request " + method + " " + url + " failed: " + curl_easy_strerror(code));
    return nlohmann::json::parse(response, nullptr, false);
}

// The last lines a file holds, for a failure message.
inline std::string file_tail(const std::filesystem::path& path, std::size_t limit = 2000)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > limit ? text.substr(text.size() - limit) : text;
}

// The sanitizers' settings of the window process under `make sanitize`,
// on top of those every test program gets: the one UBSan check that
// JavaScriptCore trips in libstdc++ (see the suppressions file) is
// suppressed, and leaks are not checked, because GTK, GLib and WebKit keep
// their one-time allocations to the end and free none of them at exit; the
// core's code that the window runs is leak-checked in its own suites.
inline std::vector<std::pair<std::string, std::string>> window_sanitizer_options()
{
#ifdef QUOLL_WINDOW_UBSAN_SUPPRESSIONS
    auto extended = [](const char* name, const std::string& option) {
        const char* inherited = std::getenv(name);
        return std::pair<std::string, std::string>(name,
            inherited && *inherited ? std::string(inherited) + ":" + option : option);
    };
    return { extended("UBSAN_OPTIONS", "suppressions=" QUOLL_WINDOW_UBSAN_SUPPRESSIONS),
        extended("ASAN_OPTIONS", "detect_leaks=0") };
#else
    return {};
#endif
}

// The environment of one private application: its own home, data and
// runtime folders on the given display; a session bus only when given (a
// private one with a keyring on it).
inline std::vector<std::pair<std::string, std::string>> private_environment(const std::filesystem::path& home,
    const std::string& display, const std::string& bus = "")
{
    std::vector<std::pair<std::string, std::string>> environment { { "HOME", home.string() }, { "XDG_DATA_HOME", (home / "data").string() },
        { "XDG_RUNTIME_DIR", (home / "run").string() }, { "XDG_CONFIG_HOME", (home / "config").string() },
        { "XDG_CACHE_HOME", (home / "cache").string() }, { "DISPLAY", display }, { "WAYLAND_DISPLAY", "" },
        { "NO_AT_BRIDGE", "1" }, { "DBUS_SESSION_BUS_ADDRESS", bus },
        // The update check stays on this machine: nothing listens there.
        { "QUOLL_UPDATE_FEED", "https://127.0.0.1:9/latest/latest.json" },
        // Every symbol the desktop module needs is bound when it loads.
        { "LD_BIND_NOW", "1" } };
    for (auto& option : window_sanitizer_options())
        environment.push_back(std::move(option));
    return environment;
}

// What a session starts with beyond its private home.
struct SessionOptions {
    // Writes the current terms acceptance first, so the page opens past
    // the terms gate; only the gate's own tests start without it.
    bool terms_accepted = true;
    // Set on top of the private environment (a keyring's bus address).
    std::vector<std::pair<std::string, std::string>> environment;
};

inline std::filesystem::path app_data_folder(const std::filesystem::path& home)
{
    return home / "data" / "dev.quollapp.desk";
}

inline void write_terms_acceptance(const std::filesystem::path& home)
{
    std::filesystem::create_directories(app_data_folder(home));
    std::ofstream(app_data_folder(home) / terms::TERMS_FILE_NAME)
        << nlohmann::json { { "version", terms::CURRENT_TERMS_VERSION }, { "accepted_at", 1 } }.dump();
}

// Waits until no program holds the single-instance lock of `home`: a
// program started while the previous one is still dying would hand its
// arguments over and leave the driver waiting for a window that never comes.
inline void wait_until_program_gone(const std::filesystem::path& home)
{
    auto lock = home / "run" / std::string(app_identity::APP_ID) / "instance.lock";
    auto deadline = std::chrono::steady_clock::now() + SESSION_START_LIMIT;
    for (;;) {
        int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (free)
            return;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the previous program still runs");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

class WebDriverSession {
public:
    WebDriverSession(const Xvfb& display, const std::filesystem::path& home, std::vector<std::string> arguments = {},
        const std::string& bus = "", SessionOptions options = {})
        : m_home(home)
    {
        if (options.terms_accepted)
            write_terms_acceptance(home);
        auto environment = private_environment(home, display.display(), bus);
        for (auto& [name, value] : options.environment) {
            std::erase_if(environment, [&](const auto& entry) { return entry.first == name; });
            environment.emplace_back(name, value);
        }
        std::filesystem::create_directories(home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        arguments.insert(arguments.begin(), "--automation");
        // A loaded machine now and then loses a start (a port taken between
        // choosing and binding it, a launch that never reports back); one
        // more try from a clean slate is what a person would do too.
        std::string failures;
        for (int attempt = 1; attempt <= SESSION_START_ATTEMPTS; ++attempt) {
            try {
                start_session(environment, arguments);
                return;
            } catch (const std::exception& failure) {
                std::string failed = "attempt " + std::to_string(attempt) + ": " + failure.what()
                    + "\n--- driver output:\n" + file_tail(home / "driver.err") + "\n";
                failures += failed;
                // The driver answers nothing while the program it started
                // has not reported back: what both were doing says why. It
                // goes to the log once, not again in the final failure.
                if (m_driver && m_driver->running())
                    failed += "--- the driver and the program it started:\n"
                        + describe_process_tree(m_driver->pid(), { "quoll" });
                std::fprintf(stderr, "webdriver session did not start; %s", failed.c_str());
                m_driver.reset();
            }
        }
        throw std::runtime_error("no session after " + std::to_string(SESSION_START_ATTEMPTS) + " attempts\n" + failures);
    }
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;
    ~WebDriverSession()
    {
        try {
            http_json("DELETE", m_session, nullptr);
        } catch (...) {
        }
    }

    // Runs `script` as the body of an async function in the page; its
    // awaited result comes back, or {"error": text} when it throws.
    nlohmann::json run(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        std::string wrapped = "const done = arguments[arguments.length - 1];"
                              "(async (...args) => {"
            + script
            + "})(...Array.prototype.slice.call(arguments, 0, -1))"
              ".then((value) => done({ value: value === undefined ? null : value }),"
              " (error) => done({ error: String(error && error.message !== undefined ? error.message : error) }));";
        nlohmann::json body { { "script", wrapped }, { "args", arguments } };
        nlohmann::json answer;
        try {
            answer = http_json("POST", m_session + "/execute/async", &body);
        } catch (const std::exception& failure) {
            throw std::runtime_error(std::string(failure.what()) + "\n--- driver output:\n" + file_tail(m_home / "driver.err"));
        }
        if (!answer.contains("value") || !answer["value"].is_object())
            throw std::runtime_error("script failed: " + answer.dump());
        return answer["value"];
    }

    // Real key presses through the driver, as a person types them: each
    // entry of `chords` is pressed and released in turn, its keys held
    // together (a modifier first). Keys are characters or the driver's
    // codes (`keys::TAB`, ...). Unlike events made by a script, these move
    // the focus, and the page cannot tell them from a keyboard.
    void press(const std::vector<std::vector<std::string>>& chords)
    {
        nlohmann::json steps = nlohmann::json::array();
        for (const auto& chord : chords) {
            for (const auto& key : chord)
                steps.push_back({ { "type", "keyDown" }, { "value", key } });
            for (auto key = chord.rbegin(); key != chord.rend(); ++key)
                steps.push_back({ { "type", "keyUp" }, { "value", *key } });
        }
        nlohmann::json body { { "actions", { { { "type", "key" }, { "id", "keyboard" }, { "actions", steps } } } } };
        auto answer = http_json("POST", m_session + "/actions", &body);
        if (answer.contains("value") && answer["value"].is_object() && answer["value"].contains("error"))
            throw std::runtime_error("key actions failed: " + answer.dump());
    }

    // The window as a PNG, base64-encoded.
    std::string screenshot()
    {
        auto answer = http_json("GET", m_session + "/screenshot", nullptr);
        return answer.value("value", "");
    }

    void navigate(const std::string& url)
    {
        nlohmann::json body { { "url", url } };
        http_json("POST", m_session + "/url", &body);
    }

private:
    void start_session(const std::vector<std::pair<std::string, std::string>>& environment,
        const std::vector<std::string>& arguments)
    {
        wait_until_program_gone(m_home);
        int port = free_port();
        m_base = "http://127.0.0.1:" + std::to_string(port);
        m_driver = std::make_unique<BackgroundProcess>(
            std::vector<std::string> { "WebKitWebDriver", "--port=" + std::to_string(port) },
            environment, m_home / "driver.out", m_home / "driver.err");
        auto deadline = std::chrono::steady_clock::now() + SESSION_START_LIMIT;
        while (!accepts(port)) {
            if (!m_driver->running())
                throw std::runtime_error("WebKitWebDriver ended before it listened");
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("WebKitWebDriver did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Whoever answers must be our driver, not a process that had the port.
        if (!m_driver->running())
            throw std::runtime_error("WebKitWebDriver ended before it listened");
        nlohmann::json capabilities { { "capabilities",
            { { "alwaysMatch",
                { { "webkitgtk:browserOptions", { { "binary", quoll_binary() }, { "args", arguments } } },
                    { "timeouts", { { "script", std::chrono::milliseconds(PAGE_SCRIPT_LIMIT).count() } } } } } } } };
        auto created = http_json("POST", m_base + "/session", &capabilities, SESSION_START_LIMIT.count());
        if (!created.contains("value") || !created["value"].contains("sessionId"))
            throw std::runtime_error("no session: " + created.dump());
        m_session = m_base + "/session/" + created["value"]["sessionId"].get<std::string>();
    }

    std::filesystem::path m_home;
    std::unique_ptr<BackgroundProcess> m_driver;
    std::string m_base;
    std::string m_session;
};

}
