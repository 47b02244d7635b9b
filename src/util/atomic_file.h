#pragma once

#include <filesystem>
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

}
