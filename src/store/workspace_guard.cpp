#include "store/workspace_guard.h"

#include "store/workspace_guard_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quoll::workspace {

namespace fs = std::filesystem;
using store::StoreError;

namespace {

// Closes the descriptor it owns when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }

private:
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
};

}

static std::error_code last_error()
{
    return std::error_code(errno, std::generic_category());
}

// Removes "." and ".." by the text alone; ".." at "/" stays at "/", and
// repeated or trailing separators vanish.
static fs::path normalize_lexically(const fs::path& path)
{
    fs::path out;
    for (const auto& part : path) {
        if (part == "/") {
            out /= part;
            continue;
        }
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (out.has_relative_path())
                out = out.parent_path();
            continue;
        }
        out /= part;
    }
    return out;
}

static bool is_at_or_under(const fs::path& candidate, const fs::path& root)
{
    auto part = candidate.begin();
    for (const auto& root_part : root) {
        if (part == candidate.end() || *part != root_part)
            return false;
        ++part;
    }
    return true;
}

static fs::path canonical_or_unchanged(const fs::path& path)
{
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? path : resolved;
}

void WorkspaceGuard::set(const fs::path& root)
{
    std::error_code error;
    fs::path resolved = fs::canonical(root, error);
    if (error)
        resolved = root.is_absolute() ? normalize_lexically(root) : root;
    std::lock_guard lock(m_mutex);
    m_root = std::move(resolved);
}

std::optional<fs::path> WorkspaceGuard::root_copy() const
{
    std::lock_guard lock(m_mutex);
    return m_root;
}

struct CheckedPath {
    fs::path normalized; // what the caller acts on
    fs::path resolved;   // where it lands once links are followed
};

// Something stands at `path` that cannot be followed to an existing file:
// a dangling symbolic link, or a loop of links.
static bool has_unresolvable_link(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

static std::expected<CheckedPath, StoreError> check_inside(const fs::path& root, const fs::path& path)
{
    if (!path.is_absolute())
        return std::unexpected(StoreError::outside_workspace());
    fs::path normalized = normalize_lexically(path);

    // Climb to the longest leading part that exists; the names above it are
    // appended back after that part is resolved.
    fs::path candidate = normalized;
    std::vector<fs::path> missing;
    while (true) {
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0)
            break;
        if (has_unresolvable_link(candidate))
            return std::unexpected(StoreError::outside_workspace());
        if (!candidate.has_relative_path())
            break;
        missing.push_back(candidate.filename());
        candidate = candidate.parent_path();
    }
    fs::path resolved = canonical_or_unchanged(candidate);
    for (auto name = missing.rbegin(); name != missing.rend(); ++name)
        resolved /= *name;

    if (!is_at_or_under(resolved, root))
        return std::unexpected(StoreError::outside_workspace());
    return CheckedPath { std::move(normalized), std::move(resolved) };
}

std::expected<fs::path, StoreError> WorkspaceGuard::ensure_inside(const fs::path& path) const
{
    auto root = root_copy();
    if (!root)
        return std::unexpected(StoreError::no_workspace_open());
    auto checked = check_inside(*root, path);
    if (!checked)
        return std::unexpected(checked.error());
    return std::move(checked->normalized);
}

std::expected<fs::path, StoreError> WorkspaceGuard::ensure_inside_not_root(const fs::path& path) const
{
    auto root = root_copy();
    if (!root)
        return std::unexpected(StoreError::no_workspace_open());
    auto checked = check_inside(*root, path);
    if (!checked)
        return std::unexpected(checked.error());
    if (checked->resolved == *root)
        return std::unexpected(StoreError::outside_workspace());
    return std::move(checked->normalized);
}

// Opens the file at `relative` below the root folder one component at a time,
// refusing every symbolic link on the way, so that a link swapped in after
// the path was checked cannot lead the open outside the workspace.
static std::expected<FileDescriptor, StoreError> open_beneath(const fs::path& root, const fs::path& relative, const fs::path& given)
{
    std::vector<fs::path> parts;
    for (const auto& part : relative)
        if (!part.empty() && part != ".")
            parts.push_back(part);
    if (parts.empty())
        return std::unexpected(StoreError::outside_workspace()); // the root is a folder, not a file

    FileDescriptor folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.is_open())
        return std::unexpected(store::io_error(given, last_error()));
    for (size_t i = 0; i < parts.size(); ++i) {
        bool is_last = i + 1 == parts.size();
        // O_NONBLOCK so that a pipe put in the file's place cannot stall the read.
        int flags = is_last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                            : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        FileDescriptor next(::openat(folder.get(), parts[i].c_str(), flags));
        if (!next.is_open()) {
            auto error = last_error();
            struct stat info {};
            if (::fstatat(folder.get(), parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
                return std::unexpected(StoreError::outside_workspace());
            return std::unexpected(store::io_error(given, error));
        }
        folder = std::move(next);
    }
    return folder;
}

static std::expected<std::string, StoreError> read_to_end(int fd, size_t capacity, const fs::path& given)
{
    std::string bytes;
    bytes.reserve(capacity);
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(store::io_error(given, last_error()));
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

std::expected<std::string, StoreError> read_inside_root(
    const fs::path& root, const fs::path& path, const std::function<void()>& between_check_and_open)
{
    if (!path.is_absolute())
        return std::unexpected(StoreError::outside_workspace());
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error)
        return std::unexpected(store::io_error(path, error));
    if (!is_at_or_under(resolved, root))
        return std::unexpected(StoreError::outside_workspace());

    if (between_check_and_open)
        between_check_and_open();

    auto file = open_beneath(root, resolved.lexically_relative(root), path);
    if (!file)
        return std::unexpected(file.error());
    struct stat opened {};
    if (::fstat(file->get(), &opened) != 0)
        return std::unexpected(store::io_error(path, last_error()));
    if (!S_ISREG(opened.st_mode))
        return std::unexpected(StoreError::outside_workspace());

    // The path must still lead to the very file that was opened.
    fs::path again = fs::canonical(path, error);
    if (error)
        return std::unexpected(store::io_error(path, error));
    struct stat named {};
    if (::stat(again.c_str(), &named) != 0)
        return std::unexpected(store::io_error(path, last_error()));
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino || !is_at_or_under(again, root))
        return std::unexpected(StoreError::outside_workspace());

    // A second hard link may be a name outside the workspace for this file.
    if (opened.st_nlink >= 2)
        return std::unexpected(StoreError::outside_workspace());

    return read_to_end(file->get(), static_cast<size_t>(opened.st_size), path);
}

std::expected<std::string, StoreError> WorkspaceGuard::read_inside(const fs::path& path) const
{
    auto root = root_copy();
    if (!root)
        return std::unexpected(StoreError::no_workspace_open());
    return read_inside_root(*root, path, {});
}

}
