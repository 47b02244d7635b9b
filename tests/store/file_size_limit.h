#pragma once

// Makes every write of this process past `bytes` fail with EFBIG while it
// lives: a way to break a copy or a write half-way that works even for root,
// whom permission bits do not stop.

#include <csignal>
#include <sys/resource.h>

namespace quoll::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_saved_handler = std::signal(SIGXFSZ, SIG_IGN); // EFBIG instead of the default kill
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_saved_handler);
    }

private:
    rlimit m_saved {};
    void (*m_saved_handler)(int) = nullptr;
};

}
