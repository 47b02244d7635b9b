// The usage scan of the variable audit: which variable keys some request or
// folder settings file refers to.

#include "vars/audit_internal.h"

#include "store/files/folder_settings.h"
#include "store/files/stored_request.h"
#include "util/aho_corasick.h"
#include "util/atomic_file.h"
#include "util/utf8.h"
#include "util/work_pool.h"

#include <algorithm>
#include <string_view>

namespace quoll::audit {

// Each key has this many use forms: "{{key}}", "\"key\"" and "'key'".
static constexpr size_t FORMS_PER_KEY = 3;

static bool is_scanned_name(const std::string& name)
{
    return name == store::FOLDER_SETTINGS_FILE_NAME || name.ends_with(store::REQUEST_FILE_SUFFIX);
}

std::vector<std::filesystem::path> files_to_scan(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code error;
    // Directory symbolic links are not followed by default; unreadable
    // folders are stepped over instead of ending the walk.
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    if (error)
        return files;
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) {
            // An entry that vanished or cannot be read: skip it and go on.
            error.clear();
            continue;
        }
        std::error_code status_error;
        auto status = walk->symlink_status(status_error);
        if (status_error || !fs::is_regular_file(status))
            continue;
        if (is_scanned_name(walk->path().filename().string()))
            files.push_back(walk->path());
    }
    return files;
}

// The keys whose patterns occur in one file; a file that cannot be read or
// is not UTF-8 contributes nothing.
static void collect_used(const std::filesystem::path& file, const aho_corasick::Automaton& matcher,
    std::vector<bool>& used)
{
    std::string text;
    if (util::read_file(file, text) || !utf8::is_valid(text))
        return;
    matcher.for_each_match(text, [&](const aho_corasick::Match& match) { used[match.pattern / FORMS_PER_KEY] = true; });
}

static std::vector<bool> merge(std::vector<bool> left, const std::vector<bool>& right)
{
    for (size_t i = 0; i < left.size(); ++i)
        if (right[i])
            left[i] = true;
    return left;
}

std::expected<std::set<std::string>, store::StoreError> used_keys(
    const std::vector<std::filesystem::path>& files, const std::vector<std::string>& keys)
{
    std::vector<std::string> patterns;
    patterns.reserve(keys.size() * FORMS_PER_KEY);
    for (const auto& key : keys) {
        patterns.push_back("{{" + key + "}}");
        patterns.push_back("\"" + key + "\"");
        patterns.push_back("'" + key + "'");
    }
    std::vector<std::string_view> views(patterns.begin(), patterns.end());
    auto matcher = aho_corasick::Automaton::create(views, aho_corasick::MatchKind::Overlapping);
    if (!matcher)
        return std::unexpected(store::StoreError::audit_scan(matcher.error().message()));

    // One piece of the file list a thread; each piece fills its own flags,
    // joined by union afterwards, so the threads share nothing writable.
    size_t threads = util::parallelism();
    size_t grain = std::max<size_t>(1, (files.size() + threads - 1) / threads);
    std::vector<std::vector<bool>> found((files.size() + grain - 1) / grain, std::vector<bool>(keys.size(), false));
    util::parallel_for(files.size(), grain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i != end; ++i)
            collect_used(files[i], *matcher, found[begin / grain]);
    });
    std::vector<bool> used(keys.size(), false);
    for (const auto& piece : found)
        used = merge(std::move(used), piece);

    std::set<std::string> out;
    for (size_t i = 0; i < keys.size(); ++i)
        if (used[i])
            out.insert(keys[i]);
    return out;
}

}
