#pragma once

// The scan cache file: one compact JSON file per workspace root in the
// "scan-cache" folder of the application data directory, so that a new process
// starts with the in-memory scan cache already filled. Nothing here fails or
// reports: a missing, foreign or damaged file only means files are read again.

#include "codec/record.h"
#include "store/scan/scan_cache.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoll::scan_cache {

inline constexpr uint32_t CACHE_FILE_VERSION = 1;
inline constexpr std::string_view CACHE_FOLDER_NAME = "scan-cache";

// A cache file lists at most this many request files; the rest are read again
// at the next start. Matches the in-memory bound so one workspace fits whole.
inline constexpr size_t MAX_CACHE_FILE_ENTRIES = store::MAX_SCAN_CACHE_ENTRIES;

// One request file. Keys are snake_case: the file is ours alone.
struct Entry {
    std::string path; // the key of the in-memory cache
    uint64_t len = 0;
    int64_t modified_secs = 0;   // floored seconds since the Unix epoch
    uint32_t modified_nanos = 0; // within that second
    std::string id;
    std::string name;
    std::string protocol;
    std::string method;
    std::vector<std::vector<std::string>> refs; // each [reference, label]

    bool operator==(const Entry&) const = default;
};

struct CacheFile {
    uint32_t version = CACHE_FILE_VERSION;
    std::string root; // the root path as text, invalid UTF-8 replaced
    std::vector<Entry> entries;
};

// "<app data>/scan-cache/<16 hex digits>.json": the first 8 bytes of the
// SHA-256 of the root path's text (invalid UTF-8 replaced by U+FFFD). None
// without a data directory.
[[nodiscard]] std::optional<std::filesystem::path> cache_path(const std::filesystem::path& root);

// The root's entries; empty when there is no file, it does not parse (every key
// of both records is required), its version is not 1 or its root is not,
// byte for byte, this root's text.
[[nodiscard]] std::vector<Entry> load(const std::filesystem::path& root);

// What a cache file gives the in-memory cache at a root's first opening.
struct LoadedScans {
    size_t listed = 0; // the entries `load` gives
    // Those of them whose time can be represented, each under its path, in
    // lists in file order (one per piece the file was read in): a path listed
    // twice keeps its first entry.
    std::vector<store::PendingScans> scans;
};

// `load` turned into in-memory records. A large file is read in pieces, at
// once on the shared pool.
[[nodiscard]] LoadedScans load_scans(const std::filesystem::path& root);

// Replaces the root's cache file with the first MAX_CACHE_FILE_ENTRIES entries
// (temporary file, then rename). The first save of the process first sweeps the
// folder of temporary files and of cache files whose root is gone.
void save(const std::filesystem::path& root, std::vector<Entry> entries);

// The stored form of a modification time and back. Reading carries
// nanoseconds of a second or more into the seconds; none on overflow.
[[nodiscard]] Entry make_entry(std::string path, const store::CachedScan& scan);
[[nodiscard]] std::optional<store::CachedScan> cached_scan_of(Entry entry);

}

template <>
struct quoll::codec::Record<quoll::scan_cache::Entry> {
    using T = quoll::scan_cache::Entry;
    static constexpr std::string_view name = "Entry";
    static constexpr auto fields = std::tuple {
        field("path", &T::path).required(),
        field("len", &T::len).required(),
        field("modified_secs", &T::modified_secs).required(),
        field("modified_nanos", &T::modified_nanos).required(),
        field("id", &T::id).required(),
        field("name", &T::name).required(),
        field("protocol", &T::protocol).required(),
        field("method", &T::method).required(),
        field("refs", &T::refs).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::scan_cache::Entry);

template <>
struct quoll::codec::Record<quoll::scan_cache::CacheFile> {
    using T = quoll::scan_cache::CacheFile;
    static constexpr std::string_view name = "CacheFile";
    static constexpr auto fields = std::tuple {
        field("version", &T::version).required(),
        field("root", &T::root).required(),
        field("entries", &T::entries).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::scan_cache::CacheFile);
