#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quoll::util {

// Writes `contents` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`, so a reader sees either the old file or the new one,
// never a truncated mix. An existing file's permission bits are kept; a new
// file gets 0666 before the umask. Parent folders must exist.
// Returns an empty error_code on success.
[[nodiscard]] std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// Reads a whole file; the error says why it could not be read.
[[nodiscard]] std::error_code read_file(const std::filesystem::path& path, std::string& out);

// Reads a whole file that must be a regular file of at most `max_bytes`: a
// FIFO or device planted at the name is refused without blocking on it
// (invalid_argument), a larger file is refused unread (file_too_large). A
// missing file gives no_such_file_or_directory.
[[nodiscard]] std::error_code read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes, std::string& out);

// Appends `bytes` with one write to a file opened for appending (created with
// 0666 before the umask): writers in other processes never interleave with
// it. A short write (a full disk, a size limit) is retried for the rest and
// then reported.
[[nodiscard]] std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes);

}
