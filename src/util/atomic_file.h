#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quoll::util {

// Writes `contents` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`, so a reader sees either the old file or the new one,
// never a truncated mix. An existing regular file's permission bits are kept;
// a new file gets 0666 before the umask, which the kernel applies itself. A
// symbolic link at `path` is replaced, never written through. The temporary
// name is never longer than the longest name the folder takes, so any name
// that fits can be written. Parent folders must exist.
// Returns an empty error_code on success.
[[nodiscard]] std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// The same inside the open folder `folder`, for the entry `name` (one path
// component): the write never leaves that folder, whatever links its path
// holds. `display` is the path the batched-flush check sees.
[[nodiscard]] std::error_code write_file_atomically_at(int folder, const std::string& name,
    const std::filesystem::path& display, std::string_view contents);

// The temporary name a write of `name` goes through before the rename:
// ".<name>.tmp-" and six random characters, with `name` cut short when the
// whole would pass the longest name a folder takes.
[[nodiscard]] std::string temporary_name_for(std::string_view name);

// Reads a whole file; the error says why it could not be read.
[[nodiscard]] std::error_code read_file(const std::filesystem::path& path, std::string& out);

// Reads a whole file that must be a regular file of at most `max_bytes`: a
// FIFO or device planted at the name is refused without blocking on it
// (invalid_argument), a larger file is refused unread (file_too_large). A
// missing file gives no_such_file_or_directory.
[[nodiscard]] std::error_code read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes, std::string& out);

// As read_regular_file, for a file the caller opened (without blocking):
// anything but a regular file is invalid_argument, more than `max_bytes` is
// file_too_large, and running out of memory is not_enough_memory.
[[nodiscard]] std::error_code read_regular_open_file(int fd, std::uintmax_t max_bytes, std::string& out);

// Appends `bytes` with one write to a file opened for appending (created with
// 0666 before the umask): writers in other processes never interleave with
// it. A short write (a full disk, a size limit) is retried for the rest and
// then reported.
[[nodiscard]] std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Appends to the open file `fd` as append_to_file does.
[[nodiscard]] std::error_code append_to_open_file(int fd, std::string_view bytes);

}
