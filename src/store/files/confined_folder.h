#pragma once

// Folders of a workspace opened from its root without ever leaving it. A
// workspace may come from someone else's repository, so any of its names can
// be a symbolic link planted to turn a write into one outside the workspace
// (a line appended to a shell start-up file, say). Each component is opened
// relative to the one before without following links; a component that is a
// link is followed only when its target lies inside the workspace.

#include "store/store_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::store {

// The largest workspace file read: far beyond any real request, settings or
// examples file, yet small enough that a hostile one cannot exhaust memory.
inline constexpr std::uintmax_t WORKSPACE_FILE_MAX_BYTES = 16u << 20;

// The error of a failed capped read of `path`: the cap, "not a regular file"
// or "not enough memory" in words, any other failure as `io_error`.
[[nodiscard]] StoreError read_error(const std::filesystem::path& path, std::error_code error, std::uintmax_t cap);

// A file that is a link leading out of the workspace, as an `Io` error.
[[nodiscard]] StoreError link_out_error(const std::filesystem::path& path);

// Whether `file` is a symbolic link whose target lies outside `real_root`
// (canonical). A file that is no link, or a link that leads nowhere (its read
// fails on its own), is not.
[[nodiscard]] bool leads_out_of(const std::filesystem::path& file, const std::filesystem::path& real_root);

enum class MissingFolders {
    Create,
    Fail,
};

class ConfinedFolder {
public:
    // Opens `folder`, which must be `root` or lie below it lexically. A
    // component that is a link leading outside the root (or nowhere) fails
    // with `link_out_error`; with MissingFolders::Create missing components
    // are made.
    [[nodiscard]] static std::expected<ConfinedFolder, StoreError> open(const std::filesystem::path& root,
        const std::filesystem::path& folder, MissingFolders missing);

    ConfinedFolder(ConfinedFolder&& other) noexcept;
    ConfinedFolder& operator=(ConfinedFolder&&) = delete;
    ConfinedFolder(const ConfinedFolder&) = delete;
    ~ConfinedFolder();

    [[nodiscard]] int descriptor() const { return m_descriptor; }
    // The folder as the caller named it, for messages.
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    // Opens the entry `name` with `flags` (O_CREAT allowed; O_NOFOLLOW and
    // O_NONBLOCK are added). A link is followed only to a target inside the
    // root; anything but a regular file is refused. The error names the file.
    [[nodiscard]] std::expected<int, StoreError> open_file(const std::string& name, int flags) const;

    // Whether the entry exists at all (a link counts, followed or not).
    [[nodiscard]] bool holds(const std::string& name) const;

    // The whole regular file `name`, up to `cap` bytes; a missing file is
    // `std::nullopt`.
    [[nodiscard]] std::expected<std::optional<std::string>, StoreError> read(const std::string& name,
        std::uintmax_t cap) const;

    // Replaces `name` atomically inside this folder (a link there is replaced,
    // never written through).
    [[nodiscard]] std::expected<void, StoreError> write(const std::string& name, std::string_view bytes) const;

    // Removes `name` (a link is removed as a link); a missing one is no error.
    [[nodiscard]] std::expected<void, StoreError> remove(const std::string& name) const;

private:
    ConfinedFolder(int descriptor, std::filesystem::path path, std::filesystem::path real_root,
        std::filesystem::path real_path);

    int m_descriptor = -1;
    std::filesystem::path m_path;
    std::filesystem::path m_real_root; // canonical
    std::filesystem::path m_real_path; // canonical path of the open folder
};

// The workspace folder that holds `folder`: the nearest folder at or above it
// that holds a workspace file, or `folder` itself when none does.
[[nodiscard]] std::filesystem::path enclosing_workspace(const std::filesystem::path& folder);

}
