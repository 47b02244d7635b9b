#include "store/pointer.h"

#include "codec/codec.h"
#include "store/pointer_internal.h"
#include "util/app_identity.h"
#include "util/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace quoll::pointer {

namespace fs = std::filesystem;

static constexpr std::string_view POINTER_FILE_NAME = "active-workspace.json";
static constexpr std::string_view POINTER_TEMP_STEM = "active-workspace.tmp.";
static constexpr std::string_view CLEAR_ON_EXIT_FILE_NAME = "mcp-clear-on-exit.json";

static std::optional<std::string> environment_value(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> data_local_dir()
{
    // XDG Base Directory Specification: an empty XDG_DATA_HOME counts as unset.
    if (auto xdg = environment_value("XDG_DATA_HOME"); xdg && !xdg->empty())
        return fs::path(*xdg);
    if (auto home = environment_value("HOME"))
        return fs::path(*home) / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> app_data_file(std::string_view file_name)
{
    auto base = data_local_dir();
    if (!base)
        return std::nullopt;
    return *base / std::string(app_identity::APP_ID) / std::string(file_name);
}

std::optional<fs::path> pointer_path()
{
    return app_data_file(POINTER_FILE_NAME);
}

std::optional<fs::path> clear_on_exit_path()
{
    return app_data_file(CLEAR_ON_EXIT_FILE_NAME);
}

// Whole seconds since the epoch, or none for a clock that reads before it.
static std::optional<uint64_t> epoch_seconds(std::chrono::system_clock::time_point now)
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (seconds < 0)
        return std::nullopt;
    return static_cast<uint64_t>(seconds);
}

static bool create_parent_folders(const fs::path& file)
{
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    return !error;
}

// Creates or truncates `path` and writes `bytes`. A symbolic link at `path` is
// refused rather than followed: nothing of ours should be written elsewhere.
static bool write_in_place(const fs::path& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool complete = true;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            complete = false;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    if (complete && ::fsync(fd) != 0)
        complete = false;
    if (::close(fd) != 0)
        complete = false;
    return complete;
}

void write_at(const std::string& root, const std::optional<std::string>& environment, std::chrono::system_clock::time_point now)
{
    auto path = pointer_path();
    if (!path || !create_parent_folders(*path))
        return;
    ActivePointer record {
        .root = root,
        .environment = environment,
        .gui_pid = static_cast<uint32_t>(::getpid()),
        .written_at = epoch_seconds(now).value_or(0),
    };
    // A per-process temporary name, renamed over the pointer, so that readers
    // in other processes see the old pointer or the new one, never a part.
    fs::path temporary = path->parent_path() / (std::string(POINTER_TEMP_STEM) + std::to_string(::getpid()));
    if (!write_in_place(temporary, codec::to_json_compact(record)))
        return;
    std::error_code ignored;
    fs::rename(temporary, *path, ignored);
}

void write(const std::string& root, const std::optional<std::string>& environment)
{
    write_at(root, environment, std::chrono::system_clock::now());
}

bool is_fresh(uint64_t written_at, std::chrono::system_clock::time_point now)
{
    auto seconds = epoch_seconds(now);
    if (!seconds)
        return true; // a clock before the epoch cannot judge age
    uint64_t age = *seconds > written_at ? *seconds - written_at : 0; // a clock that went back
    return age <= POINTER_MAX_AGE_SECONDS;
}

std::optional<ActivePointer> read_at(std::chrono::system_clock::time_point now)
{
    auto path = pointer_path();
    if (!path)
        return std::nullopt;
    std::string text;
    if (util::read_file(*path, text))
        return std::nullopt;
    auto record = codec::from_json_text<ActivePointer>(text);
    if (!record || !is_fresh(record->written_at, now))
        return std::nullopt;
    std::error_code error;
    if (!fs::is_directory(record->root, error))
        return std::nullopt;
    return std::move(*record);
}

std::optional<ActivePointer> read()
{
    return read_at(std::chrono::system_clock::now());
}

std::optional<fs::path> read_root()
{
    auto record = read();
    if (!record)
        return std::nullopt;
    return fs::path(record->root);
}

void clear()
{
    auto path = pointer_path();
    if (!path)
        return;
    std::error_code ignored;
    fs::remove(*path, ignored);
}

void set_clear_on_exit(bool enabled)
{
    auto path = clear_on_exit_path();
    if (!path || !create_parent_folders(*path))
        return;
    (void)write_in_place(*path, enabled ? "true" : "false");
}

static bool is_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool clear_on_exit_enabled()
{
    auto path = clear_on_exit_path();
    if (!path)
        return true;
    std::string text;
    if (util::read_file(*path, text))
        return true;
    std::string_view content = text;
    while (!content.empty() && is_white_space(content.front()))
        content.remove_prefix(1);
    while (!content.empty() && is_white_space(content.back()))
        content.remove_suffix(1);
    // Only the literal false turns the flag off: anything else, broken content
    // included, keeps the safer default of clearing the pointer at exit.
    return content != "false";
}

}

QUOLL_CODEC_DEFINE(quoll::pointer::ActivePointer);
