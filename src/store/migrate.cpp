#include "store/migrate.h"

#include "store/pointer.h"
#include "store/store_error.h"
#include "util/app_identity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace quoll::migrate {

namespace fs = std::filesystem;

static constexpr std::string_view MARKER_FILE_NAME = "migrated-from-larkspur";
// The only folder of the former data folder worth carrying over; the others
// held state that the current version rebuilds.
static constexpr std::string_view SCAN_CACHE_FOLDER_NAME = "scan-cache";

static std::error_code last_error()
{
    return std::error_code(errno, std::generic_category());
}

static bool exists_following_links(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

static std::error_code write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return last_error();
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

static std::error_code copy_contents(int from, int to)
{
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return last_error();
        if (got == 0)
            return {};
        if (auto error = write_all(to, std::string_view(buffer, static_cast<size_t>(got))))
            return error;
    }
}

// Moves the finished copy to its name unless something appeared there in the
// meantime (another process migrating at the same time), which is kept.
static std::error_code move_into_place(const fs::path& temporary, const fs::path& destination)
{
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    int reason = errno;
    if (reason == EINVAL || reason == ENOSYS) {
        // A file system without no-replace renames: check, then rename.
        if (!exists_following_links(destination) && ::rename(temporary.c_str(), destination.c_str()) == 0)
            return {};
        reason = exists_following_links(destination) ? EEXIST : errno;
    }
    ::unlink(temporary.c_str());
    if (reason == EEXIST)
        return {};
    return std::error_code(reason, std::generic_category());
}

// Copies one regular file to `destination` when nothing stands there. The copy
// is written under a temporary name first, so an interrupted run never leaves
// a partial file under the real name, which a retry would then keep.
static std::error_code copy_new_file(const fs::path& source, const fs::path& destination)
{
    if (exists_following_links(destination))
        return {};
    // No link is followed, and a pipe swapped in cannot stall the copy.
    int from = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0)
        return last_error();
    struct stat info {};
    if (::fstat(from, &info) != 0) {
        auto error = last_error();
        ::close(from);
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(from);
        return {};
    }

    fs::path temporary = destination.parent_path()
        / ("." + destination.filename().string() + ".migrating-" + std::to_string(::getpid()));
    int to = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        auto error = last_error();
        ::close(from);
        return error;
    }
    std::error_code error = copy_contents(from, to);
    ::close(from);
    if (!error && ::fchmod(to, info.st_mode & 0777) != 0)
        error = last_error();
    if (!error && ::fsync(to) != 0)
        error = last_error();
    if (::close(to) != 0 && !error)
        error = last_error();
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    return move_into_place(temporary, destination);
}

// Which subfolders a walk descends into: every one inside a copied tree, only
// the scan cache at the top of the former data folder.
enum class Folders {
    All,
    ScanCacheOnly,
};

static std::expected<void, std::error_code> copy_entries(const fs::path& source, const fs::path& destination, Folders folders)
{
    std::error_code error;
    fs::create_directories(destination, error);
    if (error)
        return std::unexpected(error);
    fs::directory_iterator entry(source, error);
    if (error)
        return std::unexpected(error);
    for (; entry != fs::directory_iterator(); entry.increment(error)) {
        // The entry's own type: a symbolic link is never followed.
        auto status = entry->symlink_status(error);
        if (error)
            return std::unexpected(error);
        auto name = entry->path().filename();
        if (fs::is_directory(status)) {
            if (folders == Folders::ScanCacheOnly && name != SCAN_CACHE_FOLDER_NAME)
                continue;
            if (auto copied = copy_entries(entry->path(), destination / name, Folders::All); !copied)
                return copied;
            continue;
        }
        if (!fs::is_regular_file(status))
            continue;
        if (auto failed = copy_new_file(entry->path(), destination / name))
            return std::unexpected(failed);
    }
    // A failed `increment` ends the loop as the end iterator, with `error` set.
    if (error)
        return std::unexpected(error);
    return {};
}

std::expected<void, std::error_code> copy_tree(const fs::path& source, const fs::path& destination)
{
    return copy_entries(source, destination, Folders::All);
}

static std::error_code write_marker(const fs::path& marker)
{
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return last_error();
    if (::close(fd) != 0)
        return last_error();
    return {};
}

static void report(const fs::path& source, std::error_code error)
{
    // The same wording of a system error as every other file message.
    std::string reason = store::io_error(source, error).detail;
    std::cerr << "quoll: could not migrate data from " << store::display_path(source) << ": " << reason << "\n";
}

void run()
{
    auto base = pointer::data_local_dir();
    if (!base)
        return;
    fs::path source = *base / std::string(app_identity::FORMER_APP_ID);
    fs::path destination = *base / std::string(app_identity::APP_ID);
    fs::path marker = destination / std::string(MARKER_FILE_NAME);
    if (exists_following_links(marker))
        return;
    // Nothing is written without a former folder, so one that appears later
    // is still migrated at a later start.
    std::error_code error;
    if (!fs::is_directory(source, error))
        return;
    if (auto copied = copy_entries(source, destination, Folders::ScanCacheOnly); !copied) {
        report(source, copied.error());
        return;
    }
    if (auto failed = write_marker(marker))
        report(source, failed);
}

}
