#include "util/atomic_file.h"

#include "util/batched_flush.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <sys/random.h>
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

// The longest name Linux file systems take (NAME_MAX); a folder that says it
// takes fewer is asked.
static constexpr size_t LONGEST_NAME = NAME_MAX;
static constexpr std::string_view TEMPORARY_MARK = ".tmp-";
static constexpr size_t RANDOM_CHARACTERS = 6;
// Tries before giving up on finding a free temporary name; each draws 36 bits.
static constexpr int TEMPORARY_NAME_TRIES = 100;

static size_t longest_name_in(int folder)
{
    long longest = ::fpathconf(folder, _PC_NAME_MAX);
    if (longest <= 0 || static_cast<size_t>(longest) > LONGEST_NAME)
        return LONGEST_NAME;
    return static_cast<size_t>(longest);
}

static std::string temporary_name(std::string_view name, size_t longest)
{
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    size_t fixed = 1 + TEMPORARY_MARK.size() + RANDOM_CHARACTERS;
    size_t room = longest > fixed ? longest - fixed : 0;
    if (name.size() > room) {
        // Cut on a character boundary, so the name stays readable in a listing.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name = name.substr(0, cut);
    }
    unsigned char random[RANDOM_CHARACTERS] {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Only uniqueness matters here, and O_EXCL guards it: the clock will do.
        auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (auto& byte : random) {
            byte = static_cast<unsigned char>(ticks);
            ticks = ticks * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string out = ".";
    out.append(name);
    out.append(TEMPORARY_MARK);
    for (unsigned char byte : random)
        out.push_back(ALPHABET[byte % ALPHABET.size()]);
    return out;
}

std::string temporary_name_for(std::string_view name)
{
    return temporary_name(name, LONGEST_NAME);
}

// The permission bits the new file takes: an existing regular file's own; for
// anything else nothing is set, so the creation mode and the umask stand.
static std::optional<mode_t> kept_mode(int folder, const std::string& name)
{
    struct stat existing {};
    if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(existing.st_mode))
        return std::nullopt;
    return existing.st_mode & 07777;
}

std::error_code write_file_atomically_at(int folder, const std::string& name, const std::filesystem::path& display,
    std::string_view contents)
{
    size_t longest = longest_name_in(folder);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES && fd < 0; ++attempt) {
        temporary = temporary_name(name, longest);
        // 0666: the kernel applies the process umask (or the folder's default
        // ACL) itself, so the umask is never changed to be learnt.
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return last_error();
    }
    if (fd < 0)
        return std::make_error_code(std::errc::file_exists);

    auto fail = [&](std::error_code error) {
        ::close(fd);
        ::unlinkat(folder, temporary.c_str(), 0);
        return error;
    };
    if (auto mode = kept_mode(folder, name); mode && ::fchmod(fd, *mode) != 0)
        return fail(last_error());
    if (!write_all(fd, contents))
        return fail(last_error());
    if (!flush_is_batched(display) && ::fsync(fd) != 0)
        return fail(last_error());
    if (::close(fd) != 0) {
        auto error = last_error();
        ::unlinkat(folder, temporary.c_str(), 0);
        return error;
    }
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        auto error = last_error();
        ::unlinkat(folder, temporary.c_str(), 0);
        return error;
    }
    return {};
}

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view contents)
{
    std::filesystem::path folder_path = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..")
        return std::make_error_code(std::errc::is_a_directory);
    int folder = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return last_error();
    std::error_code error = write_file_atomically_at(folder, name, path, contents);
    ::close(folder);
    return error;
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
        try {
            out.append(buffer, static_cast<size_t>(got));
        } catch (const std::bad_alloc&) {
            return std::make_error_code(std::errc::not_enough_memory);
        }
    }
}

// A file whose status gave `size` bytes: one read asks for a byte more than
// that, and when exactly `size` came back the file has ended, which spares the
// second read that finding the end by a read of nothing costs (a workspace
// opening reads thousands of small files). Any other count (a short read, a
// file that grew or shrank, one whose status tells no size) reads on to the end.
static std::error_code read_sized(int fd, size_t size, std::uintmax_t max_bytes, std::string& out)
{
    size_t wanted = size + 1;
    ssize_t got = 0;
    out.resize_and_overwrite(wanted, [&](char* bytes, size_t) noexcept {
        do {
            got = ::read(fd, bytes, wanted);
        } while (got < 0 && errno == EINTR);
        return got < 0 ? 0 : static_cast<size_t>(got);
    });
    if (got < 0)
        return last_error();
    if (static_cast<size_t>(got) == size || got == 0)
        return {};
    if (out.size() > max_bytes)
        return std::make_error_code(std::errc::file_too_large);
    return read_rest(fd, max_bytes, out);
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

std::error_code read_regular_open_file(int fd, std::uintmax_t max_bytes, std::string& out)
{
    out.clear();
    struct stat status {};
    std::error_code error;
    if (::fstat(fd, &status) != 0)
        error = last_error();
    else if (!S_ISREG(status.st_mode))
        error = std::make_error_code(std::errc::invalid_argument);
    else if (static_cast<std::uintmax_t>(status.st_size) > max_bytes)
        error = std::make_error_code(std::errc::file_too_large);
    else {
        try {
            error = read_sized(fd, static_cast<size_t>(status.st_size), max_bytes, out);
        } catch (const std::bad_alloc&) {
            error = std::make_error_code(std::errc::not_enough_memory);
        }
    }
    if (error) {
        out.clear();
        out.shrink_to_fit();
    }
    return error;
}

std::error_code read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes, std::string& out)
{
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    std::error_code error = read_regular_open_file(fd, max_bytes, out);
    ::close(fd);
    return error;
}

std::error_code append_to_open_file(int fd, std::string_view bytes)
{
    if (!write_all(fd, bytes))
        return last_error();
    return {};
}

std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return last_error();
    std::error_code error = append_to_open_file(fd, bytes);
    if (::close(fd) != 0 && !error)
        error = last_error();
    return error;
}

}
