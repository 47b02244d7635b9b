#pragma once

// The native file chooser answered the way a person answers it: typing a
// path into the dialog the program shows, through the X server.

#include "support/process.h"
#include "support/xvfb.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace quoll::test {

inline std::string xdotool(const Xvfb& display, const std::string& arguments)
{
    return run_command("DISPLAY=" + display.display() + " xdotool " + arguments + " 2>/dev/null").output;
}

// Waits for the chooser titled `title` (the toolkit's own title when the
// program gives none), types `path` into it and confirms. An open dialog
// takes the path in its location field; a save dialog in its name field.
inline void answer_file_chooser(const Xvfb& display, const std::string& title, const std::string& path)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string id;
    for (;;) {
        id = xdotool(display, "search --onlyvisible --name " + shell_quote("^" + title + "$"));
        if (auto end = id.find('\n'); end != std::string::npos)
            id.resize(end);
        if (!id.empty())
            break;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("no file chooser titled " + title + " appeared");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    xdotool(display, "windowfocus --sync " + id);
    // The location field opens on ctrl+L in an open dialog; in a save
    // dialog the name field has the focus and ctrl+A selects its text.
    xdotool(display, "key --clearmodifiers ctrl+l ctrl+a");
    xdotool(display, "type --delay 5 " + shell_quote(path));
    xdotool(display, "key Return");
}

}
