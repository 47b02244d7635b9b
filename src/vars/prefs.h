#pragma once

// The user's application-wide defaults for sending requests: the outermost
// level of the inheritance of request settings. Kept in "preferences.json"
// in the application data folder and cached once per process, so a process
// that already read them does not see another process's later change until
// it saves its own.

#include "codec/record.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quoll::prefs {

inline constexpr std::string_view PREFS_FILE_NAME = "preferences.json";

// Unset differs from every value: it is written nowhere, and resolution fills
// it with its own default.
struct AppPrefs {
    std::optional<uint64_t> timeout_ms;
    std::optional<bool> follow_redirects;
    std::optional<uint32_t> max_redirects;

    bool operator==(const AppPrefs&) const = default;
};

struct PrefsError {
    enum class Code {
        NoDataDirectory,
        InvalidPath,
        CreateFolder, // path: the folder
        Lock,         // path: the lock file beside the preferences
        Write,        // path: the temporary file
        Rename,       // path: the target
    };

    Code code;
    std::string path;
    std::string detail; // the system's error text

    [[nodiscard]] std::string message() const;
};

// The application data folder joined with "preferences.json"; none without a
// base data folder.
[[nodiscard]] std::optional<std::filesystem::path> prefs_path();

// The cached preferences, read from the file on first use. A missing,
// unreadable or invalid file reads as everything unset, silently, and stays
// so for the life of the process unless `set` runs.
[[nodiscard]] AppPrefs get();

// Replaces the file (temporary file, then rename), then the cache. Under a
// lock on "preferences.json.lock" the file is read again first, and a field
// `prefs` leaves as this process last saw it takes the file's value, so that
// another process's change to it is kept. On failure neither changes.
[[nodiscard]] std::expected<void, PrefsError> set(const AppPrefs& prefs);

}

template <>
struct quoll::codec::Record<quoll::prefs::AppPrefs> {
    using T = quoll::prefs::AppPrefs;
    static constexpr std::string_view name = "AppPrefs";
    static constexpr auto fields = std::tuple {
        field("timeoutMs", &T::timeout_ms).omit_when(if_absent),
        field("followRedirects", &T::follow_redirects).omit_when(if_absent),
        field("maxRedirects", &T::max_redirects).omit_when(if_absent),
    };
};
QUOLL_CODEC_DECLARE(quoll::prefs::AppPrefs);
