/*
 * Turns a path into one of a fixed set of mutexes by hashing its absolute, normalised text. The
 * single lock and the pair both pick theirs through stripe_of, so they exclude each other on one
 * path.
 */
#include "store/files/file_locks_internal.h"

#include <array>
#include <functional>
#include <string>

namespace quoll::store {

// Enough stripes that unrelated requests' examples files rarely wait for
// each other; each stripe is one mutex, so the table stays a few kilobytes.
static constexpr size_t FILE_LOCK_STRIPES = 64;

static std::array<std::mutex, FILE_LOCK_STRIPES>& file_lock_table()
{
    static std::array<std::mutex, FILE_LOCK_STRIPES> table;
    return table;
}

static std::mutex& stripe_of(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    // absolute() returns an empty path on failure; the path as given then still picks a stripe.
    if (absolute.empty())
        absolute = path;
    size_t hash = std::hash<std::string> {}(absolute.lexically_normal().native());
    return file_lock_table()[hash % FILE_LOCK_STRIPES];
}

std::unique_lock<std::mutex> lock_file(const std::filesystem::path& path)
{
    return std::unique_lock<std::mutex>(stripe_of(path));
}

TwoFileLock::TwoFileLock(const std::filesystem::path& first, const std::filesystem::path& second)
    : m_first(&stripe_of(first))
    , m_second(&stripe_of(second))
{
    // Locking one std::mutex twice in a thread is undefined, so a shared stripe is locked once and
    // the null tells the destructor to skip the second unlock.
    if (m_first == m_second) {
        m_second = nullptr;
        m_first->lock();
        return;
    }
    std::lock(*m_first, *m_second);
}

TwoFileLock::~TwoFileLock()
{
    m_first->unlock();
    if (m_second)
        m_second->unlock();
}

}
