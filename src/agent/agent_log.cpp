#include "agent/agent_log.h"

#include "agent/state_file_internal.h"
#include "codec/codec.h"
#include "store/pointer.h"
#include "util/atomic_file.h"
#include "util/clock.h"
#include "util/file_lock.h"
#include "util/lines.h"
#include "util/listener_slot.h"
#include "util/os_error.h"
#include "util/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quoll::agent_log {

namespace fs = std::filesystem;

static constexpr std::string_view ELLIPSIS = "\u2026";
static constexpr std::string_view ACCESS_OFF = "Agent access is off";
// A tail reads at most this much of the end of a file: eight times what
// rotation lets a file grow to, so only a file we did not write is cut.
static constexpr std::uintmax_t TAIL_READ_MAX_BYTES = 8 * ROTATE_AT_BYTES;

// Serialises the appends of this process, so that a rotation and the append
// that follows it are one step among its threads.
static std::mutex& append_mutex()
{
    static std::mutex mutex;
    return mutex;
}

static util::ListenerSlot<const AgentLogEntry&>& listener_slot()
{
    static util::ListenerSlot<const AgentLogEntry&> slot;
    return slot;
}

AgentLogEntry new_entry(Transport transport, std::string client, std::string tool, Outcome outcome)
{
    AgentLogEntry entry;
    entry.ts_ms = util::system_clock().unix_ms();
    entry.transport = transport;
    entry.client = std::move(client);
    entry.tool = std::move(tool);
    entry.outcome = outcome;
    return entry;
}

static bool is_continuation_byte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

static void shorten(std::optional<std::string>& text)
{
    if (!text || text->size() <= MAX_TEXT_BYTES)
        return;
    size_t cut = MAX_TEXT_BYTES;
    while (cut > 0 && is_continuation_byte((*text)[cut]))
        --cut;
    text->resize(cut);
    text->append(ELLIPSIS);
}

static std::string render_line(const AgentLogEntry& entry)
{
    AgentLogEntry stored = entry;
    shorten(stored.url);
    shorten(stored.error);
    shorten(stored.path);
    return codec::to_json_compact(stored) + "\n";
}

static std::optional<std::uintmax_t> size_of(const fs::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return static_cast<std::uintmax_t>(status.st_size);
}

static bool is_full(const fs::path& path)
{
    auto size = size_of(path);
    return size && *size >= ROTATE_AT_BYTES;
}

// Failures are left for the next append to retry. Another process may be
// rotating at the same moment: the check is repeated under the log's file
// lock, so a file that was just rotated is never rotated again over the
// previous log, which would lose it.
static void rotate_if_full(const fs::path& current, const fs::path& rotated)
{
    if (!is_full(current))
        return;
    auto lock = util::FileLock::acquire(current);
    if (!lock || !is_full(current))
        return;
    std::error_code ignored;
    fs::rename(current, rotated, ignored);
}

static std::error_code append_entry(const fs::path& current, const AgentLogEntry& entry)
{
    std::lock_guard guard(append_mutex());
    std::string line = render_line(entry);
    std::error_code error;
    fs::create_directories(current.parent_path(), error);
    if (error)
        return error;
    rotate_if_full(current, current.parent_path() / std::string(ROTATED_LOG_FILE_NAME));
    // One write to a file opened for appending: lines of several processes
    // never interleave.
    return util::append_to_file(current, line);
}

void record(const AgentLogEntry& entry)
{
    if (auto current = pointer::app_data_file(LOG_FILE_NAME)) {
        if (auto error = append_entry(*current, entry))
            std::fprintf(stderr, "agent log: %s\n", util::os_error_text(error).c_str());
    }
    listener_slot().notify(entry);
}

void record_denied(Transport transport, std::string client, std::string tool)
{
    AgentLogEntry entry = new_entry(transport, std::move(client), std::move(tool), Outcome::Denied);
    entry.error = std::string(ACCESS_OFF);
    record(entry);
}

util::Subscription set_listener(std::function<void(const AgentLogEntry&)> listener)
{
    return listener_slot().subscribe(std::move(listener));
}

// The file's text, or its last TAIL_READ_MAX_BYTES from the first line that
// starts there; empty when it cannot be opened or is not a regular file.
static std::string read_log_text(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer { fd };
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    auto size = static_cast<std::uintmax_t>(status.st_size);
    off_t start = size > TAIL_READ_MAX_BYTES ? static_cast<off_t>(size - TAIL_READ_MAX_BYTES) : 0;

    std::string text;
    text.reserve(static_cast<size_t>(std::min(size, TAIL_READ_MAX_BYTES)));
    char buffer[65536];
    off_t offset = start;
    while (text.size() < TAIL_READ_MAX_BYTES) {
        size_t want = std::min<size_t>(sizeof buffer, TAIL_READ_MAX_BYTES - text.size());
        ssize_t got = ::pread(fd, buffer, want, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
    if (start > 0) {
        size_t first_line = text.find('\n');
        text.erase(0, first_line == std::string::npos ? text.size() : first_line + 1);
    }
    return text;
}

// The lines of a log text up to the first one that is not UTF-8, in file
// order.
static std::vector<std::string_view> readable_lines(std::string_view text)
{
    auto lines = lines::split(text);
    auto unreadable = std::ranges::find_if(lines, [](std::string_view line) { return !utf8::is_valid(line); });
    lines.erase(unreadable, lines.end());
    return lines;
}

// Appends the file's entries, newest first, until `out` holds `count`.
// Parsing runs from the end, so a tail of a full file reads only the lines
// it returns (and those it skips).
static void append_newest(const fs::path& path, size_t count, std::vector<AgentLogEntry>& out)
{
    if (out.size() >= count)
        return;
    std::string text = read_log_text(path);
    auto lines = readable_lines(text);
    for (auto line = lines.rbegin(); line != lines.rend() && out.size() < count; ++line) {
        if (auto entry = codec::from_json_text<AgentLogEntry>(*line))
            out.push_back(std::move(*entry));
    }
}

std::vector<AgentLogEntry> tail(size_t count)
{
    auto current = pointer::app_data_file(LOG_FILE_NAME);
    if (!current || count == 0)
        return {};
    std::vector<AgentLogEntry> entries;
    append_newest(*current, count, entries);
    append_newest(current->parent_path() / std::string(ROTATED_LOG_FILE_NAME), count, entries);
    return entries;
}

std::expected<void, agent::AgentFileError> clear()
{
    auto current = pointer::app_data_file(LOG_FILE_NAME);
    if (!current)
        return {};
    for (const fs::path& file : { *current, current->parent_path() / std::string(ROTATED_LOG_FILE_NAME) }) {
        std::error_code error;
        fs::remove(file, error);
        if (error && error != std::errc::no_such_file_or_directory)
            return std::unexpected(agent::AgentFileError { agent::AgentFileError::Code::LogNotCleared, error });
    }
    return {};
}

}

QUOLL_CODEC_DEFINE(quoll::agent_log::AgentLogEntry);
