#pragma once

// How display names become file and folder names, and how a name that is
// taken gets a numbered form. Request files use the slug, folders and
// environment files the cleaned name; both never come out empty and never
// hold a path separator, so a name can never lead outside its folder. Both
// are cut short where needed, so that the name with its numbered form and
// the longest suffix its files take still fits in a file name.

#include "store/store_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::store {

// The longest file or folder name Linux file systems take (NAME_MAX), in bytes.
inline constexpr size_t MAX_FILE_NAME_BYTES = 255;

// How many names a search for a free one tries: the plain name, then the
// numbers 2, 3, … up to this one. A folder that holds this many items of one
// name is not one a person keeps, so the search ends there with an error
// instead of running on.
inline constexpr uint32_t MAX_NAME_TRIES = 10000;

// The file-name stem of a request: runs of characters that are neither
// letters nor numbers (Unicode Alphabetic, or general category Nd, Nl or No)
// become one "-", none at either end, and every kept character takes its full
// Unicode lower-case mapping. A name with nothing to keep gives "untitled".
// Bytes that are not UTF-8 count as separators. A number of up to five
// digits at the end (the "-2" of a numbered form) is kept; what stands
// before it is cut to MAX_SLUG_BYTES on a character boundary, with no "-"
// left at the cut, so the slug, a further numbered form and the longest
// suffix of a request's files fit in a file name, and numbered forms of a
// long name stay apart.
[[nodiscard]] std::string slug(std::string_view name);

// A folder or environment-file name: control characters and the nine
// characters file systems refuse (/ \ : * ? " < > |) become "_", then white
// space and then dots are trimmed from both ends; nothing left gives
// "untitled". A " (n)" of up to five digits at the end is kept; what stands
// before it is cut to MAX_CLEAN_NAME_BYTES on a character boundary (and,
// with no " (n)" after it, trimmed again at the cut).
[[nodiscard]] std::string sanitize_name(std::string_view name);

// How long a slug gets before its number: a request's files add at most
// ".examples.yaml", and a slug may carry a number and get another, each
// "-" and five digits.
inline constexpr size_t MAX_SLUG_BYTES = MAX_FILE_NAME_BYTES - 14 - 6 - 6;

// How long a cleaned name gets before its " (n)": environment files add
// ".env.yaml", and the number " (" five digits ")".
inline constexpr size_t MAX_CLEAN_NAME_BYTES = MAX_FILE_NAME_BYTES - 9 - 8;

// The folder a workspace item lies in: its path's parent, or "." when the
// path has none.
[[nodiscard]] std::filesystem::path folder_of(const std::filesystem::path& item);

// "<folder>/<slug>.request.yaml", without looking at the disk.
[[nodiscard]] std::filesystem::path request_file(const std::filesystem::path& folder, std::string_view name);

// The first request-file path for `name` in `folder` that nothing occupies:
// the plain slug, then "<slug>-2", "<slug>-3" and so on. An occupied
// candidate is still taken when it is `current` (the request's own file).
// Fails with no_free_name's error when the first MAX_NAME_TRIES are all
// occupied.
[[nodiscard]] std::expected<std::filesystem::path, StoreError> unique_request_path(const std::filesystem::path& folder,
    std::string_view name, const std::optional<std::filesystem::path>& current);

// The first free path "<folder>/<sanitize_name(candidate)><suffix>", where the
// candidate is `name`, then "<name> (2)", "<name> (3)" and so on, numbered
// before cleaning. An occupied candidate is still taken when it is `current`.
// Fails with no_free_name's error when the first MAX_NAME_TRIES are all
// occupied.
[[nodiscard]] std::expected<std::filesystem::path, StoreError> unique_path(const std::filesystem::path& folder,
    std::string_view name, std::string_view suffix, const std::optional<std::filesystem::path>& current);

// The failure of a search for a free name: `name` (the plain file or folder
// name sought) and all its numbered forms up to MAX_NAME_TRIES are taken in
// `folder`.
[[nodiscard]] StoreError no_free_name(const std::filesystem::path& folder, std::string_view name);

}
