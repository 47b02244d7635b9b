#include "commands/launch_path.h"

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
    return std::exchange(m_folder, std::nullopt);
}

}
