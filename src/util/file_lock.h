#pragma once

// Serialises load-change-save of a state file that several threads and
// several processes rewrite (the window, `quoll run` and `quoll mcp` run side
// by side). Holding a FileLock on a file means: no other holder in this
// process, and no other process taking the same lock, is between reading and
// replacing that file. Readers that only load need no lock, because files are
// replaced by rename and are never seen half-written.

#include <expected>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace quoll::util {

// "<file>.lock": the sibling that carries the advisory lock. It is never
// deleted, since removing a lock file while another process waits on it
// would let two holders in at once.
[[nodiscard]] std::filesystem::path lock_file_for(const std::filesystem::path& file);

class FileLock {
public:
    // Blocks until the lock on `file` is held. Creates the file's folder (and
    // its ancestors) and the lock file when missing; the error says why that
    // or the lock itself failed.
    [[nodiscard]] static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& file);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    FileLock(std::unique_lock<std::mutex> in_process, int fd);

    // An advisory lock is per open file description, and some file systems
    // emulate it per process; the in-process mutex makes threads wait on each
    // other whatever the file system does.
    std::unique_lock<std::mutex> m_in_process;
    int m_fd = -1;
};

}
