#pragma once

// The native file chooser answered the way a person answers it: typing a
// path into the dialog the program shows, through the X server.

#include "support/process.h"
#include "support/xvfb.h"

#include <chrono>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace quoll::test {

inline std::string xdotool(const Xvfb& display, const std::string& arguments)
{
    return run_command("DISPLAY=" + display.display() + " xdotool " + arguments + " 2>/dev/null").output;
}

// The program's visible top-level windows. Its file choosers carry the
// application's name, like the main window.
inline std::set<std::string> program_windows(const Xvfb& display)
{
    std::set<std::string> ids;
    std::istringstream lines(xdotool(display, "search --onlyvisible --name '^Quoll$'"));
    for (std::string id; std::getline(lines, id);)
        if (!id.empty())
            ids.insert(id);
    return ids;
}

enum class Chooser {
    Open, // takes the path in its location field, opened by ctrl+L
    Save, // takes it in its name field, whose suggested name ctrl+A selects
};

// Waits for a window that was not among `before` (the chooser), types
// `path` into it and confirms.
inline void answer_file_chooser(const Xvfb& display, const std::set<std::string>& before, Chooser kind, const std::string& path)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string id;
    while (id.empty()) {
        for (const auto& window : program_windows(display))
            if (!before.contains(window))
                id = window;
        if (!id.empty())
            break;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("no file chooser appeared");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The toolkit builds the field after the key that asks for it; the
    // pauses let it appear before the typing starts. On a loaded machine it
    // may come too late and the keys go elsewhere: while the chooser stays
    // open, it is answered again, its field's text replaced.
    for (int attempt = 0; attempt < 4; ++attempt) {
        xdotool(display, "windowfocus --sync " + id);
        std::string keys = kind == Chooser::Open ? (attempt == 0 ? "ctrl+l" : "ctrl+l sleep 0.5 key --clearmodifiers ctrl+a") : "ctrl+a";
        xdotool(display, "sleep 0.3 key --clearmodifiers " + keys + " sleep 0.3");
        xdotool(display, "type --delay 5 " + shell_quote(path));
        xdotool(display, "sleep 0.3 key Return");
        auto closing = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (program_windows(display).contains(id)) {
            if (std::chrono::steady_clock::now() > closing)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!program_windows(display).contains(id))
            return;
    }
    throw std::runtime_error("the file chooser did not take " + path);
}

}
