/*
 * Keeps a per-thread stack of batches linked through m_outer: writes below the innermost batch's
 * folder skip their own flush, and finish pops the batch and calls syncfs once for them.
 */
#include "util/batched_flush.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quoll::util {

// The innermost batch of this thread; a batch never spans threads, since the
// writes it covers are made by the code that opened it.
static thread_local BatchedFlush* t_current = nullptr;

BatchedFlush::BatchedFlush(std::filesystem::path folder)
    : m_folder(std::move(folder).lexically_normal())
    , m_outer(t_current)
{
    t_current = this;
}

BatchedFlush::~BatchedFlush()
{
    (void)finish();
}

std::error_code BatchedFlush::finish()
{
    if (m_finished)
        return {};
    // Set before the flush, so after a failed finish the destructor does not try again.
    m_finished = true;
    if (t_current == this)
        t_current = m_outer;
    int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::error_code(errno, std::generic_category());
    std::error_code error;
    if (::syncfs(fd) != 0)
        error = std::error_code(errno, std::generic_category());
    ::close(fd);
    return error;
}

static bool is_below(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    auto normal = path.lexically_normal();
    auto inside = normal.begin();
    for (const auto& part : folder) {
        // A folder given as "a/b/" iterates as a, b and an empty part, which "a/b/c" would fail to
        // match.
        if (part.empty())
            continue;
        if (inside == normal.end() || *inside != part)
            return false;
        ++inside;
    }
    // False for the folder itself: at least one component must remain.
    return inside != normal.end();
}

bool flush_is_batched(const std::filesystem::path& path)
{
    return t_current && is_below(path, t_current->folder());
}

}
