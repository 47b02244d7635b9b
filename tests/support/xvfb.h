#pragma once

// A private X server for tests of the window: Xvfb picks a free display
// number itself and reports it, so parallel tests never collide.

#include "support/background_process.h"

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace quoll::test {

// How long Xvfb may take to report its display.
constexpr int XVFB_START_MS = 20'000;

class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        m_server = std::make_unique<BackgroundProcess>(
            std::vector<std::string> { "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1200x24",
                "-nolisten", "tcp", "-noreset" },
            std::vector<std::pair<std::string, std::string>> {}, "", "", fds[1]);
        ::close(fds[1]);
        pollfd ready { fds[0], POLLIN, 0 };
        std::string number;
        while (::poll(&ready, 1, XVFB_START_MS) == 1) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty())
            throw std::runtime_error("Xvfb did not report a display");
        m_display = ":" + number;
    }

    const std::string& display() const { return m_display; }

private:
    std::unique_ptr<BackgroundProcess> m_server;
    std::string m_display;
};

}
