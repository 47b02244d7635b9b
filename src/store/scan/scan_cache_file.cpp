#include "store/scan/scan_cache_file.h"

#include "codec/codec.h"
#include "store/scan/scan_cache_file_internal.h"

#include "store/pointer.h"
#include "util/app_identity.h"
#include "util/atomic_file.h"
#include "util/sha256.h"
#include "util/utf8.h"
#include "util/work_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace quoll::scan_cache {

namespace fs = std::filesystem;

// Sixteen hex digits: 64 bits of the digest keep unrelated roots apart, and
// the name stays short.
static constexpr size_t NAME_DIGEST_BYTES = 8;
static constexpr uint32_t NANOSECONDS_PER_SECOND = 1'000'000'000;
// What marks a temporary file of a save; the sweep deletes every name holding it.
static constexpr std::string_view TEMPORARY_MARK = ".tmp.";
static constexpr std::string_view CACHE_FILE_EXTENSION = ".json";

static std::string root_text(const fs::path& root)
{
    return utf8::to_valid(root.native());
}

static std::string name_digest(std::string_view text)
{
    return util::sha256_hex(text).substr(0, NAME_DIGEST_BYTES * 2);
}

std::optional<fs::path> cache_path(const fs::path& root)
{
    auto base = pointer::data_local_dir();
    if (!base)
        return std::nullopt;
    return *base / std::string(app_identity::APP_ID) / std::string(CACHE_FOLDER_NAME)
        / (name_digest(root_text(root)) + std::string(CACHE_FILE_EXTENSION));
}

// Far more than 20,000 entries of real requests take: a larger file is not
// one this program wrote, and reading it would cost more than a new scan.
static constexpr uintmax_t MAX_CACHE_FILE_BYTES = 256 * 1024 * 1024;

static std::optional<CacheFile> read_cache_file(const fs::path& file)
{
    std::string text;
    if (util::read_regular_file(file, MAX_CACHE_FILE_BYTES, text))
        return std::nullopt;
    return parse_cache_file(text);
}

// A reference pair is a two-element list; anything else spoils the whole file,
// as a missing key does.
static bool has_malformed_refs(const std::vector<Entry>& entries)
{
    for (const auto& entry : entries)
        for (const auto& pair : entry.refs)
            if (pair.size() != 2)
                return true;
    return false;
}

// A file of this version, written for this root's text, whose every entry is
// sound; anything else gives no entries at all.
static bool is_usable(const std::optional<CacheFile>& file, std::string_view root)
{
    return file && file->version == CACHE_FILE_VERSION && file->root == root && !has_malformed_refs(file->entries);
}

std::vector<Entry> load(const fs::path& root)
{
    auto path = cache_path(root);
    if (!path)
        return {};
    auto file = read_cache_file(*path);
    if (!is_usable(file, root_text(root)))
        return {};
    return std::move(file->entries);
}

// Big enough that reading a piece outweighs handing it to a thread, small
// enough that a large workspace's file keeps every core busy.
static constexpr size_t LOAD_PIECE_BYTES = 64 * 1024;

using Scans = store::PendingScans;

static void append_records(std::vector<Entry> entries, Scans& out)
{
    out.reserve(out.size() + entries.size());
    for (auto& entry : entries) {
        std::string path = std::move(entry.path);
        if (auto scan = cached_scan_of(std::move(entry)))
            out.add(std::move(path), std::make_shared<const store::CachedScan>(std::move(*scan)));
    }
}

// One piece's records, or none when its text is not whole entries in the
// writer's form. `malformed` is set when an entry's references are not pairs.
static std::optional<Scans> piece_records(std::string_view piece, std::atomic<bool>& malformed, size_t& listed)
{
    auto entries = parse_canonical_entries(piece);
    if (!entries)
        return std::nullopt;
    listed = entries->size();
    if (has_malformed_refs(*entries)) {
        malformed.store(true, std::memory_order_relaxed);
        return Scans {};
    }
    Scans records;
    append_records(std::move(*entries), records);
    return records;
}

// The pieces on the pool, their lists of records in file order; none when a
// piece is not in the writer's form.
static std::optional<LoadedScans> scans_from_pieces(const CanonicalPieces& cut)
{
    size_t count = cut.pieces.size();
    std::vector<std::optional<Scans>> records(count);
    std::vector<size_t> listed(count, 0);
    std::atomic<bool> malformed { false };
    util::parallel_for(count, 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            records[i] = piece_records(cut.pieces[i], malformed, listed[i]);
    });
    if (malformed.load())
        return LoadedScans {}; // the whole file is unusable, as a missing key makes it
    LoadedScans out;
    out.scans.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (!records[i])
            return std::nullopt;
        out.listed += listed[i];
        out.scans.push_back(std::move(*records[i]));
    }
    return out;
}

LoadedScans scans_from_text(std::string_view text, std::string_view root, size_t piece_bytes)
{
    try {
        if (auto cut = cut_canonical_cache_file(text, piece_bytes); cut && cut->pieces.size() > 1) {
            // Only a usable file is worth reading whole; an unusable one gives
            // nothing whatever its entries hold.
            if (cut->version != CACHE_FILE_VERSION || cut->root != root)
                return {};
            if (auto loaded = scans_from_pieces(*cut))
                return std::move(*loaded);
        }
        auto file = parse_cache_file(text);
        if (!is_usable(file, root))
            return {};
        LoadedScans out;
        out.listed = file->entries.size();
        append_records(std::move(file->entries), out.scans.emplace_back());
        return out;
    } catch (const std::exception&) {
        return {}; // out of memory: the cache is optional
    }
}

// The `range`th LOAD_PIECE_BYTES of the first `size` bytes into its place.
static void read_range(int descriptor, char* bytes, size_t size, size_t range, std::atomic<bool>& failed)
{
    size_t at = range * LOAD_PIECE_BYTES;
    size_t end = std::min(at + LOAD_PIECE_BYTES, size);
    while (at < end && !failed.load(std::memory_order_relaxed)) {
        ssize_t got = ::pread(descriptor, bytes + at, end - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed.store(true);
            return;
        }
        at += static_cast<size_t>(got);
    }
}

// Each range of LOAD_PIECE_BYTES of the first `size` bytes into its place.
static void read_ranges(int descriptor, char* bytes, size_t size, size_t ranges, std::atomic<bool>& failed)
{
    util::parallel_for(ranges, 1, [&](size_t first, size_t last) {
        for (size_t range = first; range < last; ++range)
            read_range(descriptor, bytes, size, range, failed);
    });
}

// `size` bytes from the start of the file, in ranges at once on the pool: the
// copies and the first touches of the new pages are spread over the threads,
// which are then awake for the reading of the entries. False when the file
// ends early or a read fails.
static bool read_in_ranges(int descriptor, size_t size, std::string& text)
{
    std::atomic<bool> failed { false };
    // The filling must not throw out of resize_and_overwrite: a failure of the
    // pool itself only fails the read.
    text.resize_and_overwrite(size, [&](char* bytes, size_t) noexcept {
        size_t ranges = (size + LOAD_PIECE_BYTES - 1) / LOAD_PIECE_BYTES;
        try {
            read_ranges(descriptor, bytes, size, ranges, failed);
        } catch (...) {
            failed.store(true);
        }
        return size;
    });
    return !failed.load();
}

// The whole cache file, when it is a regular file within the cap. A large one
// is read in ranges; bytes it gained while being read are not read.
static bool read_cache_text(const fs::path& file, std::string& text)
{
    int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status {};
    bool ok = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    auto size = static_cast<uintmax_t>(status.st_size);
    if (ok && size >= 2 * LOAD_PIECE_BYTES && size <= MAX_CACHE_FILE_BYTES)
        ok = read_in_ranges(descriptor, static_cast<size_t>(size), text);
    else if (ok)
        ok = !util::read_regular_open_file(descriptor, MAX_CACHE_FILE_BYTES, text);
    ::close(descriptor);
    return ok;
}

LoadedScans load_scans(const fs::path& root)
{
    auto path = cache_path(root);
    if (!path)
        return {};
    std::string text;
    try {
        if (!read_cache_text(*path, text))
            return {};
    } catch (const std::exception&) {
        return {}; // out of memory: the cache is optional
    }
    return scans_from_text(text, root_text(root), LOAD_PIECE_BYTES);
}

static bool has_unreachable_root(const fs::path& file)
{
    auto parsed = read_cache_file(file);
    if (!parsed)
        return false; // a file we cannot read is not ours to judge
    struct stat status {};
    return ::stat(parsed->root.c_str(), &status) != 0;
}

// Temporary files left by interrupted saves (ours or another process's), and
// cache files of workspaces that no longer exist, would otherwise pile up.
static void sweep(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error)
        return;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error)
            return;
        const fs::path& file = listing->path();
        std::string name = file.filename().native();
        if (!utf8::is_valid(name))
            continue;
        std::error_code ignored;
        if (name.find(TEMPORARY_MARK) != std::string::npos) {
            fs::remove(file, ignored);
            continue;
        }
        if (name.ends_with(CACHE_FILE_EXTENSION) && has_unreachable_root(file))
            fs::remove(file, ignored);
    }
}

static void sweep_once_per_process(const fs::path& cache_file)
{
    static std::atomic<bool> swept { false };
    if (swept.exchange(true))
        return;
    if (!cache_file.has_parent_path())
        return;
    sweep(cache_file.parent_path());
}

static uint64_t nanoseconds_since_epoch()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// "<key>.tmp.<pid>.<nanos>": unique per process and moment, so concurrent
// savers never write into one another's file.
static fs::path temporary_path(const fs::path& cache_file)
{
    fs::path temporary = cache_file;
    temporary.replace_extension("tmp." + std::to_string(::getpid()) + "." + std::to_string(nanoseconds_since_epoch()));
    return temporary;
}

static bool write_whole(const fs::path& file, std::string_view bytes)
{
    int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return false;
    bool ok = true;
    while (!bytes.empty()) {
        ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    // No fsync: a cache file torn by a crash fails to parse and reads as no
    // cache, which costs one re-read of the workspace and nothing else.
    return ::close(descriptor) == 0 && ok;
}

void save(const fs::path& root, std::vector<Entry> entries)
{
    auto path = cache_path(root);
    if (!path)
        return;
    sweep_once_per_process(*path);
    if (entries.size() > MAX_CACHE_FILE_ENTRIES)
        entries.resize(MAX_CACHE_FILE_ENTRIES);
    std::error_code error;
    fs::create_directories(path->parent_path(), error);
    if (error)
        return;
    CacheFile file { CACHE_FILE_VERSION, root_text(root), std::move(entries) };
    std::string bytes;
    try {
        bytes = render_cache_file(file);
    } catch (const std::exception&) {
        return; // only memory exhaustion fails here; the cache is optional
    }
    fs::path temporary = temporary_path(*path);
    if (!write_whole(temporary, bytes))
        return;
    if (::rename(temporary.c_str(), path->c_str()) != 0)
        ::unlink(temporary.c_str());
}

Entry make_entry(std::string path, const store::CachedScan& scan)
{
    Entry entry;
    entry.path = std::move(path);
    entry.len = scan.len;
    entry.modified_secs = scan.modified.seconds;
    entry.modified_nanos = scan.modified.nanoseconds;
    entry.id = scan.meta.id;
    entry.name = scan.meta.name;
    entry.protocol = scan.meta.protocol;
    entry.method = scan.meta.method;
    entry.refs.reserve(scan.refs.size());
    for (const auto& ref : scan.refs)
        entry.refs.push_back({ ref.reference, ref.label });
    return entry;
}

std::optional<store::CachedScan> cached_scan_of(Entry entry)
{
    int64_t carried = entry.modified_nanos / NANOSECONDS_PER_SECOND;
    if (entry.modified_secs > std::numeric_limits<int64_t>::max() - carried)
        return std::nullopt;
    store::CachedScan scan;
    scan.modified = { entry.modified_secs + carried, entry.modified_nanos % NANOSECONDS_PER_SECOND };
    scan.len = entry.len;
    scan.meta = { std::move(entry.id), std::move(entry.name), std::move(entry.protocol), std::move(entry.method) };
    scan.refs.reserve(entry.refs.size());
    for (auto& pair : entry.refs) {
        if (pair.size() != 2)
            return std::nullopt;
        scan.refs.push_back({ std::move(pair[0]), std::move(pair[1]) });
    }
    return scan;
}

}

QUOLL_CODEC_DEFINE(quoll::scan_cache::Entry);
QUOLL_CODEC_DEFINE(quoll::scan_cache::CacheFile);
