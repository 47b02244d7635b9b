#pragma once

// The per-user application data folder, and two small files in it through
// which the desktop application tells the command line and an MCP server
// started by an AI host which workspace is open in the window.
//
// Everything here is silent by contract: a missing base folder or an
// unreadable, malformed or stale file reads as "nothing" (or, for the flag, as
// true), and a write that cannot be done is skipped.

#include "codec/record.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::pointer {

// The active-workspace pointer. Keys are snake_case, unlike the command
// arguments, because other processes read this file.
struct ActivePointer {
    std::string root;                       // as the window passed it
    std::optional<std::string> environment; // the window's selected environment
    uint32_t gui_pid = 0;                   // the desktop process that wrote it
    uint64_t written_at = 0;                // whole seconds since the Unix epoch

    bool operator==(const ActivePointer&) const = default;
};

// XDG_DATA_HOME when set and not empty (used as given, even when relative),
// else HOME joined with ".local/share", else none. Reads only the environment.
// Callers join the application identifier and their own file name.
[[nodiscard]] std::optional<std::filesystem::path> data_local_dir();

// `file_name` in the folder named after the application identifier inside
// the data folder, where every per-user state file lives; none without a
// base data folder.
[[nodiscard]] std::optional<std::filesystem::path> app_data_file(std::string_view file_name);

// "active-workspace.json" and "mcp-clear-on-exit.json" in the application
// data folder; none without a base data folder.
[[nodiscard]] std::optional<std::filesystem::path> pointer_path();
[[nodiscard]] std::optional<std::filesystem::path> clear_on_exit_path();

// Replaces the pointer atomically (temporary file, then rename), stamped with
// this process's id and the current time. Failures are ignored.
void write(const std::string& root, const std::optional<std::string>& environment);

// The pointer when it exists, parses, was written at most seven days ago (a
// time in the future counts as fresh) and its root is an existing folder.
[[nodiscard]] std::optional<ActivePointer> read();
[[nodiscard]] std::optional<std::filesystem::path> read_root();

// Deletes the pointer file; errors are ignored.
void clear();

// Writes "true" or "false" (no newline) to the flag file; errors are ignored.
void set_clear_on_exit(bool enabled);
// The flag; true unless the file holds exactly the JSON literal false (white
// space around it allowed), so a missing flag clears the pointer at exit.
[[nodiscard]] bool clear_on_exit_enabled();

}

template <>
struct quoll::codec::Record<quoll::pointer::ActivePointer> {
    using T = quoll::pointer::ActivePointer;
    static constexpr std::string_view name = "ActivePointer";
    static constexpr auto fields = std::tuple {
        field("root", &T::root).required(),
        field("environment", &T::environment), // written as null when unset
        field("gui_pid", &T::gui_pid).required(),
        field("written_at", &T::written_at).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::pointer::ActivePointer);
