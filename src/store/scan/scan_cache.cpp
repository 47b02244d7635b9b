#include "store/scan/scan_cache.h"

#include "store/scan/scan_internal.h"
#include "util/path_text.h"

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace quoll::store {

namespace {

// Lets lookups by a string_view find std::string keys without a copy.
class PathHash {
public:
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
};

using ScanMap = std::unordered_map<std::string, std::shared_ptr<const CachedScan>, PathHash, std::equal_to<>>;

// Shared for lookups: the scan's pool threads look up every request file at
// once, and an exclusive lock made them queue behind one another.
class ScanCacheTable {
public:
    std::shared_mutex mutex;
    ScanMap entries;
};

}

// Of the table's own type, so that its nodes move into the table with their
// hash codes.
class PendingScans::Table {
public:
    ScanMap entries;
};

// Never destroyed: the table lives as long as the process, and taking apart
// tens of thousands of entries at exit was a tenth of a warm `ls`.
static ScanCacheTable& scan_cache()
{
    static ScanCacheTable* table = new ScanCacheTable;
    return *table;
}

// Paths the scan joined from a clean root are their own comparable form and
// need no copy.
bool is_comparable_form(std::string_view text)
{
    if (text.size() > 1 && text.back() == '/')
        return false;
    bool leading_ok = !text.starts_with("./.") && !text.starts_with(".//") && text != "./";
    // Most paths have neither "//" nor "/." at all, which a word-at-a-time
    // test tells; only the others are looked at separator by separator.
    if (!util::has_separator_followed_by(text, true))
        return leading_ok;
    // One pass for an empty or "." component after a separator: finding "//"
    // and "/./" separately called memchr once per separator, which on paths
    // nested fifty folders deep cost more than the lookup itself.
    for (size_t at = 0; at + 1 < text.size(); ++at) {
        if (text[at] != '/')
            continue;
        char next = text[at + 1];
        if (next == '/' || (next == '.' && (at + 2 == text.size() || text[at + 2] == '/')))
            return false;
    }
    return leading_ok;
}

std::string comparable_path(std::string_view text)
{
    std::string key;
    key.reserve(text.size());
    size_t at = 0;
    if (!text.empty() && text[0] == '/') {
        key += '/';
        while (at < text.size() && text[at] == '/')
            ++at;
    }
    while (at < text.size()) {
        size_t end = text.find('/', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view component(text.data() + at, end - at);
        bool leading_dot = key.empty() && component == ".";
        if (!component.empty() && (component != "." || leading_dot)) {
            if (!key.empty() && key.back() != '/')
                key += '/';
            key += component;
        }
        at = end + 1;
    }
    return key;
}

// Calls `use` with the comparable form of `path`, copying only when needed.
template <class Use>
static auto with_key(std::string_view path, Use&& use)
{
    if (is_comparable_form(path))
        return use(path);
    std::string key = comparable_path(path);
    return use(std::string_view(key));
}

void forget_cached(const std::filesystem::path& path)
{
    with_key(path.native(), [](std::string_view key) {
        auto& table = scan_cache();
        std::lock_guard lock(table.mutex);
        auto found = table.entries.find(key);
        if (found != table.entries.end())
            table.entries.erase(found);
    });
}

std::shared_ptr<const CachedScan> find_cached_scan(ComparablePath path, uint64_t len, FileTime modified)
{
    auto& table = scan_cache();
    std::shared_lock lock(table.mutex);
    auto found = table.entries.find(path.text);
    if (found == table.entries.end() || found->second->len != len || found->second->modified != modified)
        return nullptr;
    return found->second;
}

std::shared_ptr<const CachedScan> find_cached_scan(std::string_view path, uint64_t len, FileTime modified)
{
    return with_key(path, [&](std::string_view key) { return find_cached_scan(ComparablePath { key }, len, modified); });
}

void store_cached_scan(ComparablePath path, std::shared_ptr<const CachedScan> scan)
{
    std::string key(path.text);
    auto& table = scan_cache();
    std::lock_guard lock(table.mutex);
    table.entries.insert_or_assign(std::move(key), std::move(scan));
}

void store_cached_scan(std::string_view path, std::shared_ptr<const CachedScan> scan)
{
    if (is_comparable_form(path)) {
        store_cached_scan(ComparablePath { path }, std::move(scan));
        return;
    }
    std::string key = comparable_path(path);
    store_cached_scan(ComparablePath { key }, std::move(scan));
}

void store_cached_scan(std::string_view path, CachedScan scan)
{
    store_cached_scan(path, std::make_shared<const CachedScan>(std::move(scan)));
}

PendingScans::PendingScans()
    : m_table(std::make_unique<Table>())
{
}

PendingScans::PendingScans(PendingScans&&) noexcept = default;
PendingScans& PendingScans::operator=(PendingScans&&) noexcept = default;
PendingScans::~PendingScans() = default;

void PendingScans::reserve(size_t count)
{
    m_table->entries.reserve(count);
}

void PendingScans::add(std::string path, std::shared_ptr<const CachedScan> scan)
{
    if (!is_comparable_form(path))
        path = comparable_path(path);
    m_table->entries.try_emplace(std::move(path), std::move(scan));
}

size_t PendingScans::size() const
{
    return m_table ? m_table->entries.size() : 0;
}

std::shared_ptr<const CachedScan> PendingScans::find(std::string_view path) const
{
    if (!m_table)
        return nullptr;
    return with_key(path, [&](std::string_view key) -> std::shared_ptr<const CachedScan> {
        auto found = m_table->entries.find(key);
        return found == m_table->entries.end() ? nullptr : found->second;
    });
}

void add_missing_cached_scans(std::vector<PendingScans> lists)
{
    size_t count = 0;
    for (const auto& scans : lists)
        count += scans.size();
    auto& table = scan_cache();
    std::lock_guard lock(table.mutex);
    table.entries.reserve(table.entries.size() + count);
    for (auto& scans : lists)
        if (scans.m_table)
            table.entries.merge(scans.m_table->entries); // keys already present stay behind
}

void bound_scan_cache()
{
    auto& table = scan_cache();
    std::lock_guard lock(table.mutex);
    if (table.entries.size() > MAX_SCAN_CACHE_ENTRIES)
        table.entries.clear();
}

std::vector<std::pair<std::string, std::shared_ptr<const CachedScan>>> cached_scans_of(std::vector<std::string> paths)
{
    // Only the paths not already in their comparable form are copied: the
    // scan's own paths, the common case, are keys as they stand.
    std::vector<std::string> rewritten(paths.size());
    std::vector<std::string_view> keys;
    keys.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (is_comparable_form(paths[i])) {
            keys.emplace_back(paths[i]);
            continue;
        }
        rewritten[i] = comparable_path(paths[i]);
        keys.emplace_back(rewritten[i]);
    }
    std::vector<std::pair<std::string, std::shared_ptr<const CachedScan>>> out;
    out.reserve(paths.size());
    auto& table = scan_cache();
    std::shared_lock lock(table.mutex);
    for (size_t i = 0; i < paths.size(); ++i) {
        auto found = table.entries.find(keys[i]);
        if (found != table.entries.end())
            out.emplace_back(std::move(paths[i]), found->second);
    }
    return out;
}

size_t scan_cache_size_for_testing()
{
    auto& table = scan_cache();
    std::lock_guard lock(table.mutex);
    return table.entries.size();
}

}
