#pragma once

// How display names become file and folder names, and how a name that is
// taken gets a numbered form. Request files use the slug, folders and
// environment files the cleaned name; both never come out empty and never
// hold a path separator, so a name can never lead outside its folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::store {

// The file-name stem of a request: runs of characters that are neither
// letters nor numbers (Unicode Alphabetic, or general category Nd, Nl or No)
// become one "-", none at either end, and every kept character takes its full
// Unicode lower-case mapping. A name with nothing to keep gives "untitled".
// Bytes that are not UTF-8 count as separators.
[[nodiscard]] std::string slug(std::string_view name);

// A folder or environment-file name: control characters and the nine
// characters file systems refuse (/ \ : * ? " < > |) become "_", then white
// space and then dots are trimmed from both ends; nothing left gives
// "untitled".
[[nodiscard]] std::string sanitize_name(std::string_view name);

// The folder a workspace item lies in: its path's parent, or "." when the
// path has none.
[[nodiscard]] std::filesystem::path folder_of(const std::filesystem::path& item);

// "<folder>/<slug>.request.yaml", without looking at the disk.
[[nodiscard]] std::filesystem::path request_file(const std::filesystem::path& folder, std::string_view name);

// The first request-file path for `name` in `folder` that nothing occupies:
// the plain slug, then "<slug>-2", "<slug>-3" and so on. An occupied
// candidate is still taken when it is `current` (the request's own file).
[[nodiscard]] std::filesystem::path unique_request_path(const std::filesystem::path& folder, std::string_view name,
    const std::optional<std::filesystem::path>& current);

// The first free path "<folder>/<sanitize_name(candidate)><suffix>", where the
// candidate is `name`, then "<name> (2)", "<name> (3)" and so on, numbered
// before cleaning. An occupied candidate is still taken when it is `current`.
[[nodiscard]] std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name,
    std::string_view suffix, const std::optional<std::filesystem::path>& current);

}
