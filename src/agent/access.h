#pragma once

// The one switch that decides whether AI agents may use the system at all.
// The window and any number of `mcp` processes share it, so it lives in a
// tiny file of the application data folder and is read afresh every time it
// is consulted: nothing caches it and nothing announces a change.
//
// Reading never fails: only a file that really says false turns agents away.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::agent_access {

inline constexpr std::string_view ACCESS_FILE_NAME = "agent-access.json";

// "agent-access.json" in the application data folder; none without a base
// data folder.
[[nodiscard]] std::optional<std::filesystem::path> access_path();

// The switch at a known place, for a server that carries its location.
struct Switch {
    std::optional<std::filesystem::path> path;

    // Off only when the file, trimmed of white space, is the JSON literal
    // false; no path, no file, an unreadable file or any other content is on.
    [[nodiscard]] bool enabled() const;
};

// The switch at `access_path()`.
[[nodiscard]] bool enabled();

// Writes the bare literal true or false (no line end), creating the folder.
// Errors: "can't locate the app data directory" without a data folder; "can't
// save Agent access: {}" with the system's text when the folder cannot be
// made or the file written, the former file then left as it was.
[[nodiscard]] std::expected<void, std::string> set_enabled(bool on);

}
