#pragma once

// The folder the program was started with, or that a second launch passed
// on: the shell stores it, and the front end takes it once to open it.

#include <mutex>
#include <optional>
#include <string>

namespace quoll::launch {

class LaunchPath {
public:
    LaunchPath() = default;
    LaunchPath(const LaunchPath&) = delete;
    LaunchPath& operator=(const LaunchPath&) = delete;

    // Replaces whatever folder was held.
    void set(std::string folder);
    // The held folder, leaving none in its place.
    [[nodiscard]] std::optional<std::string> take();

private:
    std::mutex m_mutex;
    std::optional<std::string> m_folder;
};

}
