/*
 * Loads and saves optional request defaults as JSON and keeps a copy in memory. A first read goes
 * from the file through `parse` into the cache, which answers later reads alone. A save has a
 * fixed order: create the folder, lock, read the file again, merge, write a temporary file, rename
 * it, and only then replace the cache. A failed read gives unset fields, while a failed save comes
 * back as a `PrefsError`. The mutex guards just the cached value.
 */
#include "vars/prefs.h"

#include "codec/codec.h"
#include "store/pointer.h"
#include "util/app_identity.h"
#include "util/file_lock.h"
#include "vars/prefs_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quoll::prefs {

std::string PrefsError::message() const
{
    switch (code) {
    case Code::NoDataDirectory:
        return "no OS data directory";
    case Code::InvalidPath:
        return "invalid preferences path";
    case Code::CreateFolder:
        return "create " + path + ": " + detail;
    case Code::Lock:
        return "lock " + path + ": " + detail;
    case Code::Write:
        return "write " + path + ": " + detail;
    case Code::Rename:
        return "rename into " + path + ": " + detail;
    }
    std::unreachable();
}

std::optional<std::filesystem::path> prefs_path()
{
    auto base = pointer::data_local_dir();
    if (!base)
        return std::nullopt;
    return *base / std::string(app_identity::APP_ID) / std::string(PREFS_FILE_NAME);
}

std::optional<AppPrefs> parse(std::string_view json)
{
    auto read = codec::from_json_text<AppPrefs>(json);
    if (!read)
        return std::nullopt;
    return *read;
}

std::string serialise(const AppPrefs& prefs)
{
    return codec::to_json_indented(prefs);
}

static AppPrefs read_file(const std::optional<std::filesystem::path>& path)
{
    if (!path)
        return {};
    FILE* file = std::fopen(path->c_str(), "rb");
    if (!file)
        return {};
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    // `fread` returns 0 both at the end of the file and on an error, so `ferror` has to tell them
    // apart before the stream is closed. Text cut short by an error is dropped, not parsed.
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed)
        return {};
    return parse(text).value_or(AppPrefs {});
}

static std::string system_text(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// The whole bytes into a new file, flushed to disk before it is renamed over
// the old one, so other processes see either file but never a partial one.
static int write_whole_file(const std::filesystem::path& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    size_t written = 0;
    // `write` may take fewer bytes than offered: if it takes 40 of 60, the next pass offers the
    // last 20 from offset 40.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because `close` may overwrite `errno`.
            int error = errno;
            ::close(fd);
            return error;
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        return error;
    }
    if (::close(fd) != 0)
        return errno;
    return 0;
}

static std::expected<void, PrefsError> write_file(const std::filesystem::path& path, const AppPrefs& prefs)
{
    // "preferences.tmp.<pid>": one name per process, so two processes saving
    // at once never write into the same temporary file.
    auto temporary = path;
    // Only the extension changes, so the temporary file lies in the target's folder and the rename
    // stays within one file system, as `rename` requires.
    temporary.replace_extension("tmp." + std::to_string(::getpid()));
    if (int error = write_whole_file(temporary, serialise(prefs)))
        return std::unexpected(PrefsError { PrefsError::Code::Write, temporary.string(), system_text(error) });
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return std::unexpected(PrefsError { PrefsError::Code::Rename, path.string(), system_text(errno) });
    return {};
}

template <class Field>
static void keep_unchanged(std::optional<Field> AppPrefs::* field, const AppPrefs& base, const AppPrefs& on_disk, AppPrefs& merged)
{
    // Two unset fields compare equal, and clearing a field that had a value counts as a change, so
    // it is saved as unset.
    if (merged.*field == base.*field)
        merged.*field = on_disk.*field;
}

// Starts from the caller's values and puts the file's value back in each field the caller left
// alone. With a base timeout of 1000 and 5000 on disk, wanting 1000 gives 5000, but wanting 2000
// gives 2000. A new field of `AppPrefs` needs its own line here, or a save could write this
// process's old value over another's change.
AppPrefs merge(const AppPrefs& base, const AppPrefs& wanted, const AppPrefs& on_disk)
{
    AppPrefs merged = wanted;
    keep_unchanged(&AppPrefs::timeout_ms, base, on_disk, merged);
    keep_unchanged(&AppPrefs::follow_redirects, base, on_disk, merged);
    keep_unchanged(&AppPrefs::max_redirects, base, on_disk, merged);
    return merged;
}

AppPrefs Cache::get(const std::optional<std::filesystem::path>& path)
{
    {
        // This lock must be released before the exclusive one below is taken: a shared mutex
        // cannot be upgraded, and the thread would block on itself.
        std::shared_lock lock(m_mutex);
        if (m_value)
            return *m_value;
    }
    // Read without the lock: file I/O never happens under it.
    AppPrefs read = read_file(path);
    std::unique_lock lock(m_mutex);
    // Another thread may have filled it meanwhile; its value stays.
    if (!m_value)
        m_value = read;
    return read;
}

std::expected<void, PrefsError> Cache::set(const std::optional<std::filesystem::path>& path, const AppPrefs& prefs)
{
    if (!path)
        return std::unexpected(PrefsError { PrefsError::Code::NoDataDirectory, {}, {} });
    auto folder = path->parent_path();
    if (folder.empty())
        return std::unexpected(PrefsError { PrefsError::Code::InvalidPath, {}, {} });
    std::error_code created;
    // Comes before the lock, whose file lies in this folder. A folder that already exists is no
    // error, so the error code is checked and not the returned bool.
    std::filesystem::create_directories(folder, created);
    if (created)
        return std::unexpected(PrefsError { PrefsError::Code::CreateFolder, folder.string(), created.message() });
    // The window and the command line each cache the file: what another
    // process saved since we read it is read again under the file's lock,
    // and the fields this call leaves as they were keep that process's values.
    auto lock = util::FileLock::acquire(*path);
    if (!lock)
        return std::unexpected(PrefsError { PrefsError::Code::Lock, util::lock_file_for(*path).string(), lock.error().message() });
    AppPrefs on_disk = read_file(path);
    AppPrefs base;
    {
        std::shared_lock cached(m_mutex);
        // With nothing cached the file itself is the base, and the merge then yields exactly the
        // caller's values.
        base = m_value.value_or(on_disk);
    }
    AppPrefs merged = merge(base, prefs, on_disk);
    if (auto written = write_file(*path, merged); !written)
        return written;
    std::unique_lock cached(m_mutex);
    // The merged value, not the caller's, so that the cache matches the file just written.
    m_value = merged;
    return {};
}

static Cache& process_cache()
{
    static Cache cache;
    return cache;
}

AppPrefs get()
{
    return process_cache().get(prefs_path());
}

std::expected<void, PrefsError> set(const AppPrefs& prefs)
{
    return process_cache().set(prefs_path(), prefs);
}

}

QUOLL_CODEC_DEFINE(quoll::prefs::AppPrefs);
