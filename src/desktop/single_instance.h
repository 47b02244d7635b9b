#pragma once

// One running application per user: the first launch holds a lock and
// listens on a socket beside it; a later launch finds the lock taken, hands
// its arguments and working directory over the socket and ends with status
// 0. Both live in a folder only the user can enter.

#include "desktop/desktop_error.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quoll::desktop {

// What a later launch handed over.
struct SecondLaunch {
    std::vector<std::string> arguments;
    std::string working_directory;
};

// The longest hand-over message read: arguments of a command line, with room.
inline constexpr size_t MAX_HANDOVER_BYTES = 256 * 1024;

class InstanceLock {
public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Starts accepting later launches on the GUI thread's main loop; each
    // one calls `handler` there.
    void listen(std::function<void(SecondLaunch)> handler);

private:
    friend class SingleInstance;
    InstanceLock(int lock_fd, int socket_fd, std::filesystem::path socket_path);

    int m_lock_fd = -1;
    int m_socket_fd = -1;
    std::filesystem::path m_socket_path;
    unsigned m_watch = 0;
    std::function<void(SecondLaunch)> m_handler;
};

class SingleInstance {
public:
    // The folder: XDG_RUNTIME_DIR/<identifier> when that is an absolute
    // path, else the application data folder.
    [[nodiscard]] static std::filesystem::path default_folder();

    enum class Role {
        First,
        Later,
    };
    struct Claim {
        Role role = Role::First;
        // Held by the first instance.
        std::unique_ptr<InstanceLock> lock;
    };
    // Takes the lock when nobody holds it. The error names the folder and
    // the system's reason.
    [[nodiscard]] static std::expected<Claim, DesktopError> claim(const std::filesystem::path& folder);

    // Hands `launch` to the running instance and waits for its receipt.
    [[nodiscard]] static std::expected<void, DesktopError> hand_over(const std::filesystem::path& folder,
        const SecondLaunch& launch);
};

}
