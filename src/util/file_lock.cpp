#include "util/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace quoll::util {

namespace fs = std::filesystem;

fs::path lock_file_for(const fs::path& file)
{
    return fs::path(file.native() + ".lock");
}

// One mutex per locked file for the life of the process: the table only grows
// by the handful of state files the program knows, and an entry that stayed
// put can never be handed to two holders.
static std::mutex& in_process_mutex(const fs::path& file)
{
    static std::mutex table_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::error_code ignored;
    fs::path absolute = fs::absolute(file, ignored).lexically_normal();
    std::lock_guard guard(table_mutex);
    auto& slot = table[absolute.native()];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

std::expected<FileLock, std::error_code> FileLock::acquire(const fs::path& file)
{
    std::unique_lock in_process(in_process_mutex(file));
    std::error_code error;
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), error);
    if (error)
        return std::unexpected(error);
    // O_NOFOLLOW: a link planted at the lock's name must not make us create
    // or lock a file elsewhere.
    int fd = ::open(lock_file_for(file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        std::error_code lock_error(errno, std::generic_category());
        ::close(fd);
        return std::unexpected(lock_error);
    }
    return FileLock(std::move(in_process), fd);
}

FileLock::FileLock(std::unique_lock<std::mutex> in_process, int fd)
    : m_in_process(std::move(in_process))
    , m_fd(fd)
{
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_in_process(std::move(other.m_in_process))
    , m_fd(other.m_fd)
{
    other.m_fd = -1;
}

FileLock::~FileLock()
{
    // Closing the only descriptor of the open file releases the advisory
    // lock; the in-process mutex goes after it, so that a waiting thread
    // never finds the file still locked by its own process.
    if (m_fd >= 0)
        ::close(m_fd);
}

}
