/*
 * Loads a root's cache file into memory before a scan and saves it afterwards, using the
 * remembered request count to skip needless loads and saves.
 */
#include "store/scan/persist_cache.h"

#include "store/scan/persisted_counts.h"
#include "store/scan/scan_cache.h"
#include "store/scan/scan_cache_file.h"

namespace quoll::store {

void warm_scan_cache(const std::filesystem::path& root)
{
    bound_scan_cache();
    if (persisted_count(root))
        return;
    // Loaded with no lock held; two first openings racing both load, and the
    // entries already in memory win.
    auto loaded = scan_cache::load_scans(root);
    set_persisted_count(root, loaded.listed);
    add_missing_cached_scans(std::move(loaded.scans));
}

void persist_cache(const std::filesystem::path& root, const std::vector<Node>& nodes, uint64_t misses)
{
    // A deleted request causes no miss, but 9 requests against a remembered 10 still force a save.
    // A root with no remembered count never compares equal.
    if (misses == 0 && persisted_count(root) == count_requests(nodes))
        return;
    std::vector<std::string> request_paths;
    collect_request_paths(nodes, request_paths);
    // Counted before the paths are moved away below.
    set_persisted_count(root, request_paths.size());
    auto scans = cached_scans_of(std::move(request_paths));
    std::vector<scan_cache::Entry> entries;
    entries.reserve(scans.size());
    for (auto& [path, scan] : scans)
        entries.push_back(scan_cache::make_entry(std::move(path), *scan));
    scan_cache::save(root, std::move(entries));
}

}
