#pragma once

// The load-change-save cycle shared by the agent policy and the approval
// ledger: whole JSON files in the application data folder that the window
// and any number of headless MCP servers rewrite.

#include "agent/agent_file_error.h"
#include "codec/codec.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace quoll::agent {

// Far above any real policy or ledger (thousands of bindings, approvals and
// rules take a few hundred kilobytes); a larger file is not one we wrote.
inline constexpr std::uintmax_t STATE_FILE_MAX_BYTES = 16 * 1024 * 1024;

// A state file as it stands on disk.
struct StateFileText {
    enum class Status {
        Missing,  // no file: the default state, and nothing to keep
        Read,     // `text` holds the whole file
        Unusable, // present, but not a regular file, too large or unreadable (`error` says why)
    };

    Status status = Status::Missing;
    std::string text;
    std::error_code error;
};

// Reads a regular file of at most STATE_FILE_MAX_BYTES without blocking on a
// FIFO or device planted at its name.
[[nodiscard]] StateFileText read_state_file(const std::filesystem::path& path);

// What a change made of the current file: new contents to write (none: leave
// the file alone), and whether the current file is unusable, so that it is
// kept aside rather than replaced.
struct Rewrite {
    std::optional<std::string> contents;
    bool keep_old_aside = false;
};

// Under the file's lock (util::FileLock): reads the file, hands it to
// `change`, and when contents come back renames an unusable old file to
// "<name>.corrupt-<ms>" and writes the contents atomically. The error is the
// first step that failed; the old file then stays where it was.
[[nodiscard]] std::error_code rewrite_state_file(const std::filesystem::path& path, const std::function<Rewrite(const StateFileText&)>& change);

// What a file stands for, and whether it must be kept aside rather than
// replaced by the next save.
template <class T>
struct Interpreted {
    T value;
    bool unusable = false;
};

// Load, change and save of a state file as one step: under the file's lock,
// `interpret` reads the current file, `change` edits what it stands for and
// says whether it changed anything, and only then is the file rewritten
// (indented JSON). No path is NoDataFolder; any step that fails is `failure`.
template <class T>
[[nodiscard]] std::expected<void, AgentFileError> update_state_file(const std::optional<std::filesystem::path>& path, AgentFileError::Code failure,
    const std::function<Interpreted<T>(const StateFileText&)>& interpret, const std::function<bool(T&)>& change)
{
    if (!path)
        return std::unexpected(AgentFileError { AgentFileError::Code::NoDataFolder, {} });
    auto error = rewrite_state_file(*path, [&](const StateFileText& file) {
        Interpreted<T> current = interpret(file);
        if (!change(current.value))
            return Rewrite {};
        return Rewrite { codec::to_json_indented(current.value), current.unusable };
    });
    if (error)
        return std::unexpected(AgentFileError { failure, error });
    return {};
}

}
