/*
 * Keeps one acceptance record in memory and mirrors it to a JSON file. Loading reads the file
 * once; afterwards the check looks only at memory, and accepting replaces the memory copy before
 * trying the disk. Path and acceptance have a mutex each, and no lock is held during the write.
 */
#include "commands/terms.h"

#include "codec/codec.h"
#include "store/pointer.h"
#include "util/atomic_file.h"

#include <system_error>

namespace quoll::terms {

std::optional<std::filesystem::path> terms_path()
{
    return pointer::app_data_file(TERMS_FILE_NAME);
}

static std::optional<Acceptance> read_acceptance(const std::optional<std::filesystem::path>& path)
{
    if (!path)
        return std::nullopt;
    std::string text;
    // A true result is the error case here, so any read failure ends as no acceptance.
    if (util::read_file(*path, text))
        return std::nullopt;
    auto acceptance = codec::from_json_text<Acceptance>(text);
    if (!acceptance)
        return std::nullopt;
    return std::move(*acceptance);
}

Terms Terms::load(std::optional<std::filesystem::path> path)
{
    auto acceptance = read_acceptance(path);
    // The file is read above, before the path is moved into the new object.
    return Terms(std::move(path), std::move(acceptance));
}

Terms::Terms(std::optional<std::filesystem::path> path, std::optional<Acceptance> acceptance)
    : m_path(std::move(path))
    , m_acceptance(std::move(acceptance))
{
}

Terms::Terms(Terms&& other) noexcept
{
    // Mutexes cannot be moved, so the new object starts with its own and locks only those of the
    // source; scoped_lock takes the pair without risk of deadlock.
    std::scoped_lock lock(other.m_path_mutex, other.m_acceptance_mutex);
    m_path = std::move(other.m_path);
    m_acceptance = std::move(other.m_acceptance);
}

bool Terms::is_accepted() const
{
    std::lock_guard lock(m_acceptance_mutex);
    return m_acceptance && m_acceptance->version == CURRENT_TERMS_VERSION;
}

void Terms::accept(uint64_t now_seconds)
{
    Acceptance acceptance { std::string(CURRENT_TERMS_VERSION), now_seconds };
    // The text is made before the acceptance is moved into the member below.
    std::string text = codec::to_json_indented(acceptance);
    {
        std::lock_guard lock(m_acceptance_mutex);
        m_acceptance = std::move(acceptance);
    }
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(m_path_mutex);
        path = m_path;
    }
    if (!path)
        return;
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    (void)util::write_file_atomically(*path, text);
}

}

QUOLL_CODEC_DEFINE(quoll::terms::Acceptance);
