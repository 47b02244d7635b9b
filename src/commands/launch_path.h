#pragma once

// The folder the program was started with, or that a second launch passed
// on: the shell stores it, and the front end takes it once to open it.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

namespace quoll::launch {

// The launch path among a launch's arguments (program name first): skipping
// every non-empty argument that begins with "-", the first that names an
// existing folder (links followed; relative ones against this process's
// working directory), exactly as it was written. None when no argument does.
[[nodiscard]] std::optional<std::string> choose_launch_path(const std::vector<std::string>& arguments);

}
