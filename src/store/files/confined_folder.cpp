/*
 * Opens a workspace folder component by component and then reads, writes and removes its entries
 * by name, relative to the open folder's descriptor. ConfinedFolder::open walks down from the
 * canonical root and returns an object that owns the last descriptor. When a component or file
 * turns out to be a link, its canonical target is compared with the root before it is opened. The
 * canonical path of the folder is carried along for that purpose, while the path as the caller
 * named it serves error messages.
 */
#include "store/files/confined_folder.h"

#include "store/ops/workspace_root_internal.h"
#include "store/scan/scan_cache.h"
#include "util/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quoll::store {

namespace fs = std::filesystem;

static std::error_code last_error()
{
    // errno holds only until the next call that may set it, so this has to run before any cleanup.
    return std::error_code(errno, std::generic_category());
}

StoreError read_error(const fs::path& path, std::error_code error, std::uintmax_t cap)
{
    // Shifting by 20 bits turns bytes into whole MiB: 16777216 is shown as 16.
    if (error == std::errc::file_too_large)
        return { StoreError::Code::Io, display_path(path),
            "the file is larger than the " + std::to_string(cap >> 20) + " MiB a workspace file may have" };
    if (error == std::errc::invalid_argument)
        return { StoreError::Code::Io, display_path(path), "not a regular file" };
    if (error == std::errc::not_enough_memory)
        return { StoreError::Code::Io, display_path(path), "not enough memory to read the file" };
    return io_error(path, error);
}

StoreError link_out_error(const fs::path& path)
{
    return { StoreError::Code::Io, display_path(path), "a symbolic link that leads outside the workspace" };
}

// Whether `inner` is `outer` or lies below it, by whole components; both are canonical.
static bool is_within(const fs::path& inner, const fs::path& outer)
{
    // Reaching the end of outer means that each of its components matched. "/ws/a" is within
    // "/ws", but "/ws-old" is not, because "ws" and "ws-old" differ as components although the
    // text begins alike.
    auto mismatch = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return mismatch.first == outer.end();
}

// Where the link `link` leads, when that is inside `real_root`.
static std::optional<fs::path> target_inside(const fs::path& link, const fs::path& real_root)
{
    std::error_code error;
    fs::path target = fs::canonical(link, error);
    // A link that cannot be resolved, such as a dangling one, is treated like one that leads
    // outside.
    if (error || !is_within(target, real_root))
        return std::nullopt;
    return target;
}

bool leads_out_of(const fs::path& file, const fs::path& real_root)
{
    struct stat status {};
    // lstat examines the entry itself; stat would follow the link and report its target's type.
    if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return false;
    std::error_code error;
    fs::path target = fs::canonical(file, error);
    return !error && !is_within(target, real_root);
}

static bool is_link_at(int folder, const std::string& name)
{
    struct stat status {};
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

static int open_folder_at(int folder, const std::string& name)
{
    return ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::expected<ConfinedFolder, StoreError> ConfinedFolder::open(const fs::path& root, const fs::path& folder,
    MissingFolders missing)
{
    // Both paths are normalized as text first, so with the root "/ws" the folder "/ws/a/../../x"
    // becomes "/x", its relative path "../x", and it is refused. An empty result means no relative
    // form exists, as between an absolute and a relative path.
    fs::path relative = folder.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        return std::unexpected(StoreError::outside_workspace());
    std::error_code error;
    // The root itself may be reached through links. Its canonical form is what link targets are
    // compared with, and those are canonical too.
    fs::path real_root = fs::canonical(root, error);
    if (error)
        return std::unexpected(io_error(root, error));
    int current = ::open(real_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0)
        return std::unexpected(io_error(root, last_error()));
    fs::path real_path = real_root;
    fs::path named = root;
    for (const fs::path& part : relative) {
        std::string name = part.native();
        // A folder equal to the root has the relative path ".", so nothing is opened here and the
        // root's own descriptor is returned.
        if (name.empty() || name == ".")
            continue;
        named /= part;
        int next = open_folder_at(current, name);
        // Saved at once, because the calls below may overwrite errno; 0 stands for success.
        int failure = next < 0 ? errno : 0;
        if (failure == ENOENT && missing == MissingFolders::Create) {
            // EEXIST is accepted since another process may have made the folder in the meantime.
            // The open that follows decides whether the entry is usable.
            if (::mkdirat(current, name.c_str(), 0777) != 0 && errno != EEXIST) {
                // Built before the close, which could change errno.
                StoreError failed = io_error(named, last_error());
                ::close(current);
                return std::unexpected(std::move(failed));
            }
            next = open_folder_at(current, name);
            failure = next < 0 ? errno : 0;
        }
        fs::path next_real = real_path / part;
        // A refused link can show up as either code, but a plain file gives ENOTDIR as well, so
        // the entry itself is checked before it is treated as a link.
        if ((failure == ELOOP || failure == ENOTDIR) && is_link_at(current, name)) {
            auto target = target_inside(real_path / part, real_root);
            if (!target) {
                ::close(current);
                return std::unexpected(link_out_error(named));
            }
            next = ::open(target->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            failure = next < 0 ? errno : 0;
            // The walk goes on from the link's target: if "a" leads to "/ws/b", a following "c" is
            // tracked as "/ws/b/c".
            next_real = *target;
        }
        if (next < 0) {
            StoreError failed = io_error(named, std::error_code(failure, std::generic_category()));
            ::close(current);
            return std::unexpected(std::move(failed));
        }
        ::close(current);
        // The parent's descriptor is closed by now, so one descriptor is held between rounds, and
        // the error returns in this loop have only that one to close.
        current = next;
        real_path = std::move(next_real);
    }
    return ConfinedFolder(current, folder, std::move(real_root), std::move(real_path));
}

// Takes ownership of the descriptor, which the destructor closes.
ConfinedFolder::ConfinedFolder(int descriptor, fs::path path, fs::path real_root, fs::path real_path)
    : m_descriptor(descriptor)
    , m_path(std::move(path))
    , m_real_root(std::move(real_root))
    , m_real_path(std::move(real_path))
{
}

ConfinedFolder::ConfinedFolder(ConfinedFolder&& other) noexcept
    : m_descriptor(other.m_descriptor)
    , m_path(std::move(other.m_path))
    , m_real_root(std::move(other.m_real_root))
    , m_real_path(std::move(other.m_real_path))
{
    // Without this both destructors would close the same number, and the second might hit a
    // descriptor opened since.
    other.m_descriptor = -1;
}

ConfinedFolder::~ConfinedFolder()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

// The caller owns the returned descriptor and must close it, as read does.
std::expected<int, StoreError> ConfinedFolder::open_file(const std::string& name, int flags) const
{
    fs::path named = m_path / name;
    // O_NONBLOCK: a FIFO planted at the name must not hang the open.
    int fd = ::openat(m_descriptor, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP && is_link_at(m_descriptor, name)) {
        // Created only in place: a link is followed to an existing file only.
        auto target = target_inside(m_real_path / name, m_real_root);
        if (!target)
            return std::unexpected(link_out_error(named));
        fd = ::open(target->c_str(), (flags & ~O_CREAT) | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0)
        return std::unexpected(io_error(named, last_error()));
    struct stat status {};
    // The type is taken from the open descriptor rather than the name, which could have come to
    // mean another file.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        // The cap appears only in the message for a file that is too large, so 0 serves here.
        return std::unexpected(read_error(named, std::make_error_code(std::errc::invalid_argument), 0));
    }
    return fd;
}

bool ConfinedFolder::holds(const std::string& name) const
{
    struct stat status {};
    return ::fstatat(m_descriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::expected<std::optional<std::string>, StoreError> ConfinedFolder::read(const std::string& name,
    std::uintmax_t cap) const
{
    // Asked before the open so that a missing file is no error. A dangling link does count as
    // held, so it goes on to open_file and fails there.
    if (!holds(name))
        return std::nullopt;
    auto fd = open_file(name, O_RDONLY);
    if (!fd)
        return std::unexpected(fd.error());
    std::string text;
    std::error_code error = util::read_regular_open_file(*fd, cap, text);
    ::close(*fd);
    if (error)
        return std::unexpected(read_error(m_path / name, error, cap));
    return text;
}

std::expected<void, StoreError> ConfinedFolder::write(const std::string& name, std::string_view bytes) const
{
    fs::path named = m_path / name;
    forget_cached(named);
    if (auto error = util::write_file_atomically_at(m_descriptor, name, named, bytes))
        return std::unexpected(io_error(named, error));
    return {};
}

std::expected<void, StoreError> ConfinedFolder::remove(const std::string& name) const
{
    fs::path named = m_path / name;
    forget_cached(named);
    // With flags 0 unlinkat removes no directory, so a folder at this name is reported as an
    // error.
    if (::unlinkat(m_descriptor, name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(io_error(named, last_error()));
    return {};
}

fs::path enclosing_workspace(const fs::path& folder)
{
    fs::path normal = folder.lexically_normal();
    // Climbs one component at a time: "/a/b", "/a", "/". A relative path ends the loop by becoming
    // empty.
    for (fs::path at = normal; !at.empty(); at = at.parent_path()) {
        if (holds_workspace_file(at))
            return at;
        // The parent of "/" is "/" itself, so without this check the loop would never end.
        if (at == at.parent_path())
            break;
    }
    return normal;
}

}
