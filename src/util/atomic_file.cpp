#include "util/atomic_file.h"

#include "util/batched_flush.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quoll::util {

static std::error_code last_error()
{
    return std::error_code(errno, std::generic_category());
}

static bool write_all(int fd, std::string_view contents)
{
    while (!contents.empty()) {
        ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view contents)
{
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return last_error();

    auto fail = [&](std::error_code error) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return error;
    };

    struct stat existing {};
    mode_t mode = 0;
    if (::stat(path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        return fail(last_error());
    if (!write_all(fd, contents))
        return fail(last_error());
    if (!flush_is_batched(path) && ::fsync(fd) != 0)
        return fail(last_error());
    if (::close(fd) != 0) {
        auto error = last_error();
        ::unlink(pattern.c_str());
        return error;
    }
    if (::rename(pattern.c_str(), path.c_str()) != 0) {
        auto error = last_error();
        ::unlink(pattern.c_str());
        return error;
    }
    return {};
}

std::error_code read_file(const std::filesystem::path& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    out.clear();
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            auto error = last_error();
            ::close(fd);
            return error;
        }
        if (got == 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return {};
}

}
