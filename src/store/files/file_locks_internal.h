#pragma once

// The process-wide table of locks that serialise the read-modify-write
// operations on one history or examples file, so that an append, a save or a
// delete running at the same time as another never loses the other's change.
// Locks are striped: every file maps to one of a fixed set of mutexes, so the
// table never grows and two files may share a lock (they then wait for each
// other, which costs time but never correctness). A lock is held across the
// file's own read and write, never across anything else.

#include <filesystem>
#include <mutex>

namespace quoll::store {

// The lock of the file at `path`, which is made absolute and normalised
// lexically first so that two spellings of one path share a lock; two paths
// that reach one file through symbolic links may not.
[[nodiscard]] std::unique_lock<std::mutex> lock_file(const std::filesystem::path& path);

// The locks of two files, taken together without a chance of deadlock (one
// lock when both map to the same stripe).
class TwoFileLock {
public:
    TwoFileLock(const std::filesystem::path& first, const std::filesystem::path& second);
    TwoFileLock(const TwoFileLock&) = delete;
    TwoFileLock& operator=(const TwoFileLock&) = delete;
    ~TwoFileLock();

private:
    std::mutex* m_first;
    std::mutex* m_second; // nullptr when both files share m_first
};

}
