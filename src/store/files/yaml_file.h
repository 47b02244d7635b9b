#pragma once

#include "codec/codec.h"
#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <string>

namespace quoll::store {

// Reads a whole file as UTF-8 text. Not found, unreadable and invalid UTF-8
// are `Io` errors naming the path.
[[nodiscard]] std::expected<std::string, StoreError> read_text_file(const std::filesystem::path& path);

// Drops the file's cached scan entry, creates the missing parent folders and
// replaces the file atomically (temporary file in the same folder, flushed,
// renamed over the old one), so a failed write never leaves a truncated file.
[[nodiscard]] std::expected<void, StoreError> write_text_file(const std::filesystem::path& path, std::string_view text);

// One YAML document into a record; an empty file, a comment-only file and a
// file with several documents are parse errors, never a record of defaults.
template <class T>
[[nodiscard]] std::expected<T, StoreError> read_yaml(const std::filesystem::path& path)
{
    auto text = read_text_file(path);
    if (!text)
        return std::unexpected(text.error());
    auto record = codec::from_yaml<T>(*text);
    if (!record)
        return std::unexpected(StoreError::yaml_parse(display_path(path), record.error().message()));
    return std::move(*record);
}

template <class T>
[[nodiscard]] std::expected<void, StoreError> write_yaml(const std::filesystem::path& path, const T& record)
{
    return write_text_file(path, codec::to_yaml(record));
}

}
