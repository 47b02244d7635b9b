#include "util/atomic_file.h"

#include "util/batched_flush.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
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

static std::error_code read_rest(int fd, std::uintmax_t max_bytes, std::string& out)
{
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return last_error();
        if (got == 0)
            return {};
        // The file may have grown since it was measured: the cap holds for what is read.
        if (out.size() + static_cast<size_t>(got) > max_bytes)
            return std::make_error_code(std::errc::file_too_large);
        out.append(buffer, static_cast<size_t>(got));
    }
}

std::error_code read_file(const std::filesystem::path& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    out.clear();
    std::error_code error = read_rest(fd, std::numeric_limits<std::uintmax_t>::max(), out);
    ::close(fd);
    return error;
}

std::error_code read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes, std::string& out)
{
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    struct stat status {};
    std::error_code error;
    if (::fstat(fd, &status) != 0)
        error = last_error();
    else if (!S_ISREG(status.st_mode))
        error = std::make_error_code(std::errc::invalid_argument);
    else if (static_cast<std::uintmax_t>(status.st_size) > max_bytes)
        error = std::make_error_code(std::errc::file_too_large);
    else {
        out.reserve(static_cast<size_t>(status.st_size));
        error = read_rest(fd, max_bytes, out);
    }
    ::close(fd);
    if (error)
        out.clear();
    return error;
}

std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return last_error();
    std::error_code error;
    if (!write_all(fd, bytes))
        error = last_error();
    if (::close(fd) != 0 && !error)
        error = last_error();
    return error;
}

}
