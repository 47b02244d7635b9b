#include "agent/state_file_internal.h"

#include "util/atomic_file.h"
#include "util/file_lock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>

namespace quoll::agent {

namespace fs = std::filesystem;

// How many distinct ".corrupt-" names are tried when an earlier file kept
// aside in the same millisecond holds the first.
static constexpr int SET_ASIDE_ATTEMPTS = 100;

static std::error_code last_error()
{
    return std::error_code(errno, std::generic_category());
}

StateFileText read_state_file(const fs::path& path)
{
    StateFileText file;
    std::error_code error = util::read_regular_file(path, STATE_FILE_MAX_BYTES, file.text);
    if (error == std::errc::no_such_file_or_directory)
        return {};
    if (error)
        return { StateFileText::Status::Unusable, {}, error };
    file.status = StateFileText::Status::Read;
    return file;
}

uint64_t now_ms()
{
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return elapsed < 0 ? 0 : static_cast<uint64_t>(elapsed);
}

// Renames without replacing what is already at `to` (file_exists then).
static std::error_code rename_without_replacing(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return last_error();
    // A file system without no-replace renames: check, then rename. We hold
    // the state file's lock, so no other writer of ours is in between.
    std::error_code error;
    if (fs::symlink_status(to, error).type() != fs::file_type::not_found)
        return error ? error : std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_error();
    return {};
}

// Renames the file to "<name>.corrupt-<ms>" without replacing an earlier one.
static std::error_code set_aside(const fs::path& path)
{
    uint64_t stamp = now_ms();
    for (int attempt = 0; attempt < SET_ASIDE_ATTEMPTS; ++attempt) {
        fs::path aside(path.native() + ".corrupt-" + std::to_string(stamp + static_cast<uint64_t>(attempt)));
        auto error = rename_without_replacing(path, aside);
        if (error != std::errc::file_exists)
            return error;
    }
    return std::make_error_code(std::errc::file_exists);
}

std::error_code rewrite_state_file(const fs::path& path, const std::function<Rewrite(const StateFileText&)>& change)
{
    auto lock = util::FileLock::acquire(path);
    if (!lock)
        return lock.error();
    Rewrite rewrite = change(read_state_file(path));
    if (!rewrite.contents)
        return {};
    if (rewrite.keep_old_aside) {
        if (auto error = set_aside(path))
            return error;
    }
    return util::write_file_atomically(path, *rewrite.contents);
}

}
