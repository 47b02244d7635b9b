#include "util/move_aside.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>

namespace quoll::util {

namespace fs = std::filesystem;

// Renames without replacing what is already at `to` (file_exists then).
static std::error_code rename_without_replacing(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return std::error_code(errno, std::generic_category());
    // A file system without no-replace renames: check, then rename. Callers
    // hold the file's lock, so no other writer of ours is in between.
    std::error_code error;
    if (fs::symlink_status(to, error).type() != fs::file_type::not_found)
        return error ? error : std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::error_code(errno, std::generic_category());
    return {};
}

std::expected<fs::path, std::error_code> move_aside(const fs::path& path, uint64_t stamp)
{
    for (int attempt = 0; attempt < MOVE_ASIDE_ATTEMPTS; ++attempt) {
        fs::path aside(path.native() + ".corrupt-" + std::to_string(stamp + static_cast<uint64_t>(attempt)));
        auto error = rename_without_replacing(path, aside);
        if (!error)
            return aside;
        if (error != std::errc::file_exists)
            return std::unexpected(error);
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}
