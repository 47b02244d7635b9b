#pragma once

#include "codec/codec.h"
#include "store/files/confined_folder.h"
#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <new>
#include <string>

namespace quoll::store {

// Reads a whole regular file of at most WORKSPACE_FILE_MAX_BYTES as UTF-8
// text, without blocking on what is not a regular file. Not found,
// unreadable, not a regular file, too large and invalid UTF-8 are `Io` errors
// naming the path.
[[nodiscard]] std::expected<std::string, StoreError> read_text_file(const std::filesystem::path& path);

// Drops the file's cached scan entry, creates the missing parent folders and
// replaces the file atomically (temporary file in the same folder, flushed,
// renamed over the old one), so a failed write never leaves a truncated file.
[[nodiscard]] std::expected<void, StoreError> write_text_file(const std::filesystem::path& path, std::string_view text);

// One YAML document into a record; an empty text, a comment-only text and a
// text with several documents are parse errors (naming `path`), never a
// record of defaults.
template <class T>
[[nodiscard]] std::expected<T, StoreError> parse_yaml(const std::filesystem::path& path, std::string_view text)
{
    try {
        auto record = codec::from_yaml<T>(text);
        if (!record)
            return std::unexpected(StoreError::yaml_parse(display_path(path), std::move(record.error())));
        return std::move(*record);
    } catch (const std::bad_alloc&) {
        // A hostile file must cost that file, never the process.
        return std::unexpected(read_error(path, std::make_error_code(std::errc::not_enough_memory), 0));
    }
}

// The file at `path` read (read_text_file) and parsed (parse_yaml).
template <class T>
[[nodiscard]] std::expected<T, StoreError> read_yaml(const std::filesystem::path& path)
{
    auto text = read_text_file(path);
    if (!text)
        return std::unexpected(text.error());
    return parse_yaml<T>(path, *text);
}

template <class T>
[[nodiscard]] std::expected<void, StoreError> write_yaml(const std::filesystem::path& path, const T& record)
{
    return write_text_file(path, codec::to_yaml(record));
}

}
