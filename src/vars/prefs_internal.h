#pragma once

#include "vars/prefs.h"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace quoll::prefs {

// The object, or nothing when the text is not one valid `AppPrefs`: a wrong
// type, a negative number or one beyond the field's width spoils the whole.
[[nodiscard]] std::optional<AppPrefs> parse(std::string_view json);

// Two-space indentation, keys in declaration order, only the set ones, no
// trailing newline; "{}" when nothing is set.
[[nodiscard]] std::string serialise(const AppPrefs& prefs);

// What to save when this process last saw `base`, the caller wants `wanted`
// and the file now holds `on_disk`: the wanted value of each field the caller
// changed, the file's value of every other field.
[[nodiscard]] AppPrefs merge(const AppPrefs& base, const AppPrefs& wanted, const AppPrefs& on_disk);

// The preferences file and its in-memory copy, for a given path; the process
// keeps one of these (the public functions), tests make their own.
class Cache {
public:
    [[nodiscard]] AppPrefs get(const std::optional<std::filesystem::path>& path);
    [[nodiscard]] std::expected<void, PrefsError> set(const std::optional<std::filesystem::path>& path, const AppPrefs& prefs);

private:
    std::shared_mutex m_mutex;
    std::optional<AppPrefs> m_value;
};

}
