// What a request inherits from its folders: the chain of settings, the
// headers and the scripts.

#include "vars/resolve.h"

#include "vars/resolve_internal.h"
#include "store/files/confined_folder.h"
#include "util/white_space.h"
#include "util/ascii.h"
#include "util/unicode_case.h"


#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace quoll::resolve {

static store::FolderSettings defaults_entry(const prefs::AppPrefs& prefs)
{
    store::FolderSettings defaults;
    defaults.timeout_ms = prefs.timeout_ms.value_or(DEFAULT_TIMEOUT_MS);
    defaults.follow_redirects = prefs.follow_redirects.value_or(DEFAULT_FOLLOW_REDIRECTS);
    defaults.max_redirects = prefs.max_redirects.value_or(DEFAULT_MAX_REDIRECTS);
    return defaults;
}

// "/ws/" and "/ws" name the same root; without this the trailing empty
// component would keep every ancestor from ever equalling it.
static std::filesystem::path without_trailing_separator(std::filesystem::path path)
{
    if (!path.has_filename() && path.has_relative_path())
        return path.parent_path();
    return path;
}

// Component by component, as the paths are written; nothing is resolved on disk.
static bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root)
{
    auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

// A folder's settings, unless they are a link leading outside the workspace:
// such a file is never read, so nothing from it is sent.
static store::FolderSettings settings_inside(const std::filesystem::path& folder,
    const std::optional<std::filesystem::path>& real_root)
{
    auto file = folder / std::string(store::FOLDER_SETTINGS_FILE_NAME);
    if (real_root && store::leads_out_of(file, *real_root))
        return {};
    return store::read_folder_settings(folder);
}

std::vector<store::FolderSettings> inheritance_chain(
    const std::filesystem::path& root, const std::filesystem::path& request_path, const prefs::AppPrefs& prefs)
{
    std::error_code unresolved;
    std::optional<std::filesystem::path> real_root = std::filesystem::canonical(root, unresolved);
    if (unresolved)
        real_root.reset();
    std::vector<store::FolderSettings> chain;
    chain.push_back(defaults_entry(prefs));
    chain.push_back(settings_inside(root, real_root));
    if (request_path.empty())
        return chain;
    auto base = without_trailing_separator(root);
    std::vector<std::filesystem::path> folders; // innermost first
    for (auto folder = request_path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (folder == base || !lies_under(folder, base))
            break;
        folders.push_back(folder);
        if (folder == folder.parent_path())
            break;
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        chain.push_back(settings_inside(*folder, real_root));
    return chain;
}

std::vector<store::FolderSettings> inheritance_chain(
    const std::filesystem::path& root, const std::filesystem::path& request_path)
{
    return inheritance_chain(root, request_path, prefs::get());
}

static bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full Unicode lower-case mapping (ICU's root locale), so that "İ" and
// "i̇" meet; header names are nearly always ASCII, which needs no ICU.
static std::string lower_case_name(std::string_view name)
{
    if (is_ascii(name))
        return ascii::lowered(name);
    return unicode_case::lower(name);
}

model::KeyValues effective_headers(const store::StoredRequest& request, const std::vector<store::FolderSettings>& chain)
{
    std::unordered_set<std::string> own_names;
    for (const auto& header : request.headers)
        if (!header.key.empty())
            own_names.insert(lower_case_name(header.key));

    model::KeyValues inherited;
    std::unordered_map<std::string, size_t> position; // lower-cased name to its place in `inherited`
    for (const auto& entry : chain) {
        for (const auto& header : entry.headers) {
            if (!header.enabled || header.key.empty())
                continue;
            auto name = lower_case_name(header.key);
            if (own_names.contains(name))
                continue;
            auto [found, inserted] = position.try_emplace(std::move(name), inherited.size());
            if (inserted)
                inherited.push_back(header);
            else
                inherited[found->second] = header; // deepest wins, first place kept
        }
    }
    inherited.insert(inherited.end(), request.headers.begin(), request.headers.end());
    return inherited;
}

std::string effective_scripts(
    const store::StoredRequest& request, const std::vector<store::FolderSettings>& chain, ScriptKind kind)
{
    auto pick = [kind](const auto& holder) -> const std::string& {
        return kind == ScriptKind::PreRequest ? holder.pre_script : holder.post_script;
    };
    std::string joined;
    auto append = [&joined](const std::string& script) {
        if (white_space::is_blank(script))
            return;
        if (!joined.empty())
            joined += '\n';
        joined += script;
    };
    for (const auto& entry : chain)
        append(pick(entry));
    append(pick(request));
    return joined;
}

}
