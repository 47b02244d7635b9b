#pragma once

// The process-wide in-memory scan cache: request-file path to what the scan
// took from that file, trusted while the file's size and modification time
// stay the same. Its lock is held for one lookup, insert, removal or pass and
// never across a file-system call.

#include "store/files/request_meta.h"
#include "store/secrets/secret_refs.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoll::store {

// An opening that finds more entries than this in memory starts from an empty
// cache: a bound on the memory kept for workspaces opened earlier in the
// process, sized to hold one very large workspace whole.
inline constexpr size_t MAX_SCAN_CACHE_ENTRIES = 20'000;

// A file's modification time to the nanosecond, as the system keeps it: whole
// seconds since the Unix epoch (floored, so negative before 1970) and the
// nanoseconds within that second.
struct FileTime {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0; // 0 to 999,999,999

    auto operator<=>(const FileTime&) const = default;
};

struct CachedScan {
    RequestMeta meta;
    LabeledRefs refs;
    FileTime modified;
    uint64_t len = 0; // the file's size in bytes

    bool operator==(const CachedScan&) const = default;
};

// Removes the entry stored under exactly this file path, so the next opening
// of the workspace reads the file again. Call before every write of a file the
// scan may have cached.
void forget_cached(const std::filesystem::path& path);

// The entry under `path` when its size and modification time equal the given
// ones, seconds and nanoseconds alike; null otherwise. Entries are shared and
// never changed once stored, so a hit costs no copy under the lock.
[[nodiscard]] std::shared_ptr<const CachedScan> find_cached_scan(std::string_view path, uint64_t len, FileTime modified);

// Puts `scan` under `path`, replacing any entry there.
void store_cached_scan(std::string_view path, std::shared_ptr<const CachedScan> scan);
void store_cached_scan(std::string_view path, CachedScan scan);

// A path its caller knows to be in its comparable form already (see
// `comparable_path`): the scan joins each name to a folder's path checked
// once, and checking each of ten thousand paths fifty folders deep again
// cost more than the lookup.
class ComparablePath {
public:
    std::string_view text;
};

[[nodiscard]] std::shared_ptr<const CachedScan> find_cached_scan(ComparablePath path, uint64_t len, FileTime modified);
void store_cached_scan(ComparablePath path, std::shared_ptr<const CachedScan> scan);

// Whether the path is its own comparable form. False for some paths that are
// (a leading "./." for one): those only take the longer way.
[[nodiscard]] bool is_comparable_form(std::string_view path);

// Entries under their paths, made ready for the cache away from its lock
// (keys in their comparable form, hashed, their table nodes allocated), so
// that adding them under the lock only links them in.
class PendingScans {
public:
    PendingScans();
    PendingScans(PendingScans&&) noexcept;
    PendingScans& operator=(PendingScans&&) noexcept;
    ~PendingScans();

    void reserve(size_t count);
    // A path given again keeps its first entry.
    void add(std::string path, std::shared_ptr<const CachedScan> scan);
    [[nodiscard]] size_t size() const;
    // The entry under the path (compared as the cache compares), or null.
    [[nodiscard]] std::shared_ptr<const CachedScan> find(std::string_view path) const;

private:
    friend void add_missing_cached_scans(std::vector<PendingScans> lists);
    class Table;
    std::unique_ptr<Table> m_table;
};

// Puts each entry under its path unless the path already has one: what is in
// memory is newer than anything loaded from disk. The lists are taken in
// order, so a path in several keeps the entry of the first.
void add_missing_cached_scans(std::vector<PendingScans> lists);

// Empties the cache when it holds more than MAX_SCAN_CACHE_ENTRIES.
void bound_scan_cache();

// The entries of the given paths, in their order, leaving out paths with none;
// each path moves into its pair.
[[nodiscard]] std::vector<std::pair<std::string, std::shared_ptr<const CachedScan>>> cached_scans_of(std::vector<std::string> paths);

// Paths are keys component by component: repeated separators, a trailing
// separator and "." components other than a leading one make no difference.
// Nothing else is normalised.
[[nodiscard]] std::string comparable_path(std::string_view path);

}
