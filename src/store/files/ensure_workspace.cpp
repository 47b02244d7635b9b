/*
 * Checks that a folder is a workspace and brings a legacy layout up to date on the way.
 * ensure_workspace decides whether the upgrade is needed, runs it, and then looks for the
 * workspace file. The upgrade handles the workspace file, the private folder and the .gitignore in
 * that order and stops at the first failure.
 */
#include "store/files/ensure_workspace.h"

#include "store/files/workspace_meta.h"
#include "store/files/yaml_file.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace quoll::store {

namespace fs = std::filesystem;

static constexpr std::string_view LEGACY_WORKSPACE_FILE_NAME = "larkspur.workspace.yaml";
static constexpr std::string_view PRIVATE_FOLDER_NAME = ".quoll";
static constexpr std::string_view LEGACY_PRIVATE_FOLDER_NAME = ".larkspur";

static fs::path entry(const fs::path& root, std::string_view name)
{
    return root / std::string(name);
}

static bool has_metadata(const fs::path& path)
{
    // stat follows links, so a dangling link counts as missing, as does a path that cannot be
    // examined.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

static bool is_file_following_links(const fs::path& path)
{
    std::error_code error;
    // The overload with an error code does not throw on a failed lookup but answers false.
    return fs::is_regular_file(path, error);
}

static bool is_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

static std::string_view trim_white_space(std::string_view text)
{
    constexpr std::string_view WHITE_SPACE = " \t\r\n\v\f";
    auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(WHITE_SPACE);
    // Both positions are inclusive, hence the 1: in "  a b " first is 2 and last is 4, which keeps
    // three characters.
    return text.substr(first, last - first + 1);
}

// A line names an entry when, trimmed and without its trailing slashes, it is
// exactly the entry's name: ".larkspur/" does, "/.larkspur" and ".larkspur/*"
// do not (those are patterns we leave to the user).
static bool line_names(std::string_view line, std::string_view name)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    line = trim_white_space(line);
    // A line of slashes alone shrinks to nothing; the empty check below keeps it from matching.
    while (line.ends_with('/'))
        line.remove_suffix(1);
    return !line.empty() && line == name;
}

static bool has_line_naming(std::string_view text, std::string_view name)
{
    while (!text.empty()) {
        auto end = text.find('\n');
        // On a last line without a line break end is npos, and substr then takes the rest of the
        // text.
        std::string_view line = text.substr(0, end);
        if (line_names(line, name))
            return true;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return false;
}

static std::expected<void, StoreError> rename_entry(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    if (error)
        return std::unexpected(io_error(from, error));
    return {};
}

// Keeps the private folder out of version control under its new name too.
static std::expected<void, StoreError> add_private_folder_to_gitignore(const fs::path& root)
{
    fs::path gitignore = entry(root, GITIGNORE_FILE_NAME);
    auto text = read_text_file(gitignore);
    if (!text)
        return {}; // none, or not UTF-8: nothing we should rewrite from a guess
    // The second test keeps a repeated call from adding the line again.
    if (!has_line_naming(*text, LEGACY_PRIVATE_FOLDER_NAME) || has_line_naming(*text, PRIVATE_FOLDER_NAME))
        return {};
    std::string updated = *text;
    // Without the line break a last line ".larkspur" would run into the new one as
    // ".larkspur.quoll/".
    if (!updated.empty() && !updated.ends_with('\n'))
        updated += '\n';
    updated += std::string(PRIVATE_FOLDER_NAME) + "/\n";
    return write_text_file(gitignore, updated);
}

std::expected<void, StoreError> upgrade_legacy_workspace(const fs::path& root)
{
    if (auto moved = rename_entry(entry(root, LEGACY_WORKSPACE_FILE_NAME), entry(root, WORKSPACE_FILE_NAME)); !moved)
        return moved;
    fs::path legacy_private = entry(root, LEGACY_PRIVATE_FOLDER_NAME);
    fs::path current_private = entry(root, PRIVATE_FOLDER_NAME);
    // An existing ".quoll" is never replaced; the former folder then stays.
    if (is_folder(legacy_private) && !has_metadata(current_private)) {
        if (auto moved = rename_entry(legacy_private, current_private); !moved)
            return moved;
    }
    return add_private_folder_to_gitignore(root);
}

std::expected<void, StoreError> ensure_workspace(const fs::path& root)
{
    fs::path workspace_file = entry(root, WORKSPACE_FILE_NAME);
    // An existing current file rules out the upgrade, so the rename cannot replace it.
    if (!has_metadata(workspace_file) && is_file_following_links(entry(root, LEGACY_WORKSPACE_FILE_NAME))) {
        if (auto upgraded = upgrade_legacy_workspace(root); !upgraded)
            return upgraded;
    }
    // Looked up anew, since the upgrade may have just put the file in place.
    if (has_metadata(workspace_file))
        return {};
    return std::unexpected(StoreError::not_workspace(root));
}

}
