/*
 * Keeps at most one launch folder under a mutex, and picks such a folder from a launch's
 * arguments.
 */
#include "commands/launch_path.h"

#include <filesystem>

#include <utility>

namespace quoll::launch {

void LaunchPath::set(std::string folder)
{
    std::lock_guard lock(m_mutex);
    m_folder = std::move(folder);
}

std::optional<std::string> LaunchPath::take()
{
    std::lock_guard lock(m_mutex);
    // Reading and clearing under one lock means two callers cannot both get the same folder.
    return std::exchange(m_folder, std::nullopt);
}

}

namespace quoll::launch {

std::optional<std::string> choose_launch_path(const std::vector<std::string>& arguments)
{
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.empty() && argument.front() == '-')
            continue;
        // With an error code, a path that cannot be examined is passed over instead of throwing.
        std::error_code error;
        if (std::filesystem::is_directory(argument, error))
            return argument;
    }
    return std::nullopt;
}

}
