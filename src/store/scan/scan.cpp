#include "store/scan/scan.h"

#include "codec/codec.h"
#include "store/scan/order.h"
#include "store/files/confined_folder.h"
#include "store/files/examples_file.h"
#include "store/files/request_meta.h"
#include "store/secrets/request_secrets.h"
#include "store/scan/scan_cache.h"
#include "store/scan/scan_internal.h"
#include "store/files/stored_request.h"
#include "util/atomic_file.h"
#include "util/utf8.h"
#include "util/work_pool.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace quoll::store {

namespace fs = std::filesystem;

// Folders nest a handful of levels in real workspaces; each level of the scan
// holds a stack frame on a pool thread, so a crafted tree of thousands of
// levels must end as an error well before the stack does.
static constexpr size_t MAX_FOLDER_DEPTH = 128;

// Below this many entries a folder is scanned on the calling thread: starting
// the work-stealing pool (its threads and the allocator it loads) costs more
// than a few dozen cache lookups, and a small workspace never needs it.
static constexpr size_t PARALLEL_SCAN_MIN_ENTRIES = 64;

// A folder scanned from within a parallel loop splits its entries into
// pieces of at least this many: a folder of a few hundred entries stays one
// task, and only a very large one is shared out further.
static constexpr size_t FANNED_OUT_GRAIN = 256;

// Pieces per thread a folder's entries are cut into: enough that a thread
// whose pieces hold large subfolders leaves the rest to the others, few
// enough that handing a piece out stays rare next to scanning it.
static constexpr size_t PIECES_PER_THREAD = 8;

namespace {

// What the whole scan shares: the folders already scanned, by identity, and
// the miss counter.
class Walk {
public:
    explicit Walk(std::atomic<uint64_t>& misses_counter)
        : misses(misses_counter)
    {
    }

    // True the first time a folder is met in this scan.
    bool first_visit(dev_t device, ino_t inode)
    {
        std::lock_guard lock(m_mutex);
        return m_seen.emplace(device, inode).second;
    }

    std::atomic<uint64_t>& misses;
    // The scanned root in canonical form: no file whose link leads outside
    // it is read.
    fs::path real_root;

private:
    std::mutex m_mutex;
    std::set<std::pair<dev_t, ino_t>> m_seen;
};

// One listed name with the type the listing reported (DT_UNKNOWN when the
// file system does not say).
class ListedName {
public:
    std::string name;
    unsigned char type;
};

// A folder kept open while its entries are scanned, so that every status and
// read of an entry resolves only the entry's own name, not the whole path.
// Listed with the raw directory call: a directory stream costs a status and
// two descriptor-flag calls more per folder, a tenth of the system calls of a
// tree of small folders.
class OpenFolder {
public:
    OpenFolder() = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

    // Opens `name` inside `parent` (-1: `path` on its own) for listing.
    [[nodiscard]] std::error_code open(int parent, const std::string& path, const std::string& name)
    {
        m_descriptor = parent < 0 ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_descriptor < 0)
            return { errno, std::generic_category() };
        return {};
    }

    // Every entry but "." and "..", sorted by name bytes (a prefix first).
    [[nodiscard]] std::error_code list(std::vector<ListedName>& out)
    {
        // On the stack: the listing ends before the scan goes into any
        // subfolder, so one buffer at a time is there however deep the tree.
        alignas(dirent64) char buffer[LISTING_BUFFER_BYTES];
        while (true) {
            ssize_t got = ::getdents64(m_descriptor, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return { errno, std::generic_category() };
            if (got == 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                std::string_view name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                out.push_back({ std::string(name), entry->d_type });
            }
        }
        std::stable_sort(out.begin(), out.end(), [](const ListedName& a, const ListedName& b) { return a.name < b.name; });
        return {};
    }

    int descriptor() const { return m_descriptor; }

private:
    static constexpr size_t LISTING_BUFFER_BYTES = 32 * 1024;
    int m_descriptor = -1;
};

// The folder being scanned, as its entries see it.
class FolderContext {
public:
    std::string path;                // as joined from the caller's root
    int descriptor;                  // the open folder
    const std::vector<ListedName>* listing; // sorted, for presence checks
    Walk* walk;
    size_t depth;                    // 0 for the scanned root
    std::atomic<uint64_t>* misses;
    // Scanned from within a parallel loop over the entries of a folder above:
    // the pool has work enough, and splitting this folder's entries finely
    // only adds overhead.
    bool fanned_out;
    // Facts about `path` that hold for every entry's path joined to it (a
    // listed name holds no separator and is never "." or ".."), so that they
    // are found once per folder rather than once per entry.
    bool paths_comparable; // the entries' paths are cache keys as they stand
    bool path_valid;       // `path` is valid UTF-8

    bool entries_in_parallel() const { return listing->size() >= PARALLEL_SCAN_MIN_ENTRIES; }

    bool holds(std::string_view name) const
    {
        return std::binary_search(listing->begin(), listing->end(), name,
            [](const auto& a, const auto& b) { return name_of(a) < name_of(b); });
    }

    // Whether "<stem>.examples.yaml" is listed, without building the name.
    bool holds_examples_of(std::string_view stem) const
    {
        auto examples_name = [stem](std::string_view name) {
            return name.size() == stem.size() + EXAMPLES_FILE_SUFFIX.size() && name.starts_with(stem) && name.ends_with(EXAMPLES_FILE_SUFFIX);
        };
        auto before = [stem](std::string_view name) {
            // Compares the name with stem + suffix, byte by byte.
            std::string_view head = name.substr(0, stem.size());
            if (int order = head.compare(stem); order != 0)
                return order < 0;
            return name.substr(head.size()) < EXAMPLES_FILE_SUFFIX;
        };
        auto found = std::partition_point(listing->begin(), listing->end(), [&](const ListedName& entry) { return before(entry.name); });
        return found != listing->end() && examples_name(found->name);
    }

private:
    static std::string_view name_of(const ListedName& entry) { return entry.name; }
    static std::string_view name_of(std::string_view text) { return text; }
};

// What one listed entry gave, at the entry's listing index. A large folder
// holds one of these per entry while its entries are scanned, so it stays
// small: a request's node is built once, in its place among the folder's
// children, from the shared summary.
class ScannedEntry {
public:
    ChildKind kind = ChildKind::Request;
    size_t position = UNLISTED; // in the order file
    std::string order_key;
    // A request: its summary as the cache or the file gave it (references
    // included), its path as text, and whether an examples file lies beside it.
    std::shared_ptr<const CachedScan> request;
    std::string path;
    bool has_examples = false;
    // A folder: its node, and the references found beneath it.
    std::unique_ptr<FolderNode> folder;
    LabeledRefs refs;

    DisplayKeyView key() const { return { kind, position, request ? std::string_view(request->meta.name) : std::string_view(folder->name) }; }
};

// The first failure among a folder's parallel entries, and the flag that stops
// the entries not yet started.
class FirstError {
public:
    void record(StoreError error)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_error)
                m_error = std::move(error);
        }
        m_stop.store(true, std::memory_order_release);
    }
    bool stopped() const { return m_stop.load(std::memory_order_acquire); }
    std::optional<StoreError> take() { return std::move(m_error); }

private:
    std::mutex m_mutex;
    std::optional<StoreError> m_error;
    std::atomic<bool> m_stop { false };
};

}

static std::atomic<uint64_t>& request_file_read_counter()
{
    static std::atomic<uint64_t> reads { 0 };
    return reads;
}

uint64_t request_file_reads()
{
    return request_file_read_counter().load();
}

OrderPositions::OrderPositions(const std::vector<std::string>& order)
{
    m_first.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        m_first.try_emplace(order[i], i);
}

size_t OrderPositions::of(std::string_view key) const
{
    auto found = m_first.find(key);
    return found == m_first.end() ? UNLISTED : found->second;
}

bool displays_before(const DisplayKey& a, const DisplayKey& b)
{
    return displays_before(DisplayKeyView { a.kind, a.position, a.sort_name }, DisplayKeyView { b.kind, b.position, b.sort_name });
}

bool displays_before(const DisplayKeyView& a, const DisplayKeyView& b)
{
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (a.position != b.position)
        return a.position < b.position;
    // Compared as unsigned bytes, a prefix first.
    return a.sort_name < b.sort_name;
}

std::expected<std::vector<fs::directory_entry>, StoreError> sorted_dir(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error)
        return std::unexpected(io_error(folder, error));
    // Names taken out once: a comparison must not build paths.
    std::vector<std::pair<std::string, fs::directory_entry>> named;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error)
            return std::unexpected(io_error(folder, error));
        named.emplace_back(listing->path().filename().native(), *listing);
    }
    if (error)
        return std::unexpected(io_error(folder, error));
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::directory_entry> entries;
    entries.reserve(named.size());
    for (auto& [name, entry] : named)
        entries.push_back(std::move(entry));
    return entries;
}

std::string last_component(const fs::path& path)
{
    std::string key = comparable_path(path.native());
    size_t slash = key.rfind('/');
    std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    if (name == "." || name == "..")
        return {};
    return name;
}

bool is_child_folder_name(std::string_view name)
{
    return !(name.starts_with('.') && utf8::is_valid(name));
}

bool is_request_file_name(std::string_view name)
{
    return name.ends_with(REQUEST_FILE_SUFFIX) && utf8::is_valid(name);
}

std::string entry_key(const fs::path& path)
{
    std::string name = last_component(path);
    if (!utf8::is_valid(name))
        return {};
    if (name.ends_with(REQUEST_FILE_SUFFIX))
        name.resize(name.size() - REQUEST_FILE_SUFFIX.size());
    return name;
}

// `folder` joined with `name` as std::filesystem joins them.
static std::string joined(const std::string& folder, std::string_view name)
{
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// The path as text for the tree and messages, invalid UTF-8 replaced.
static std::string displayed(std::string path)
{
    return utf8::is_valid(path) ? std::move(path) : utf8::to_valid(path);
}

// An entry's path as `displayed` gives it, its folder's path known to be valid
// UTF-8 or not, and likewise its name.
static std::string displayed_entry(const FolderContext& folder, std::string path, bool name_valid)
{
    return folder.path_valid && name_valid ? std::move(path) : displayed(std::move(path));
}

static StoreError errno_error(const std::string& path)
{
    return io_error(path, std::error_code(errno, std::generic_category()));
}

static std::expected<ScannedFolder, StoreError> scan_folder(int parent, const std::string& folder, const std::string& name, Walk& walk, size_t depth, bool fanned_out);

enum class EntryKind {
    Folder,
    FolderLink,
    Other,
};

// A directory, a link whose target is one, or anything else (a link that does
// not resolve among them). On success `target` holds the status the decision
// was made from.
static std::expected<EntryKind, StoreError> kind_of_entry(const FolderContext& folder, const ListedName& entry, const std::string& path, struct stat& target)
{
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
        if (::fstatat(folder.descriptor, entry.name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(errno_error(path));
        type = S_ISLNK(target.st_mode) ? DT_LNK : S_ISDIR(target.st_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_DIR && type != DT_LNK)
        return EntryKind::Other;
    if (::fstatat(folder.descriptor, entry.name.c_str(), &target, 0) != 0) {
        if (type == DT_LNK)
            return EntryKind::Other;
        return std::unexpected(errno_error(path));
    }
    if (!S_ISDIR(target.st_mode))
        return EntryKind::Other;
    return type == DT_LNK ? EntryKind::FolderLink : EntryKind::Folder;
}

static std::expected<std::optional<ScannedEntry>, StoreError> scan_folder_entry(const FolderContext& folder, const ListedName& entry, std::string path, const struct stat& identity)
{
    if (!is_child_folder_name(entry.name))
        return std::nullopt;
    std::string name = utf8::is_valid(entry.name) ? entry.name : std::string();
    // A folder reached a second time (a bind mount, a loop through one) is
    // left out, so that no arrangement of folders makes the scan repeat work.
    if (!folder.walk->first_visit(identity.st_dev, identity.st_ino))
        return std::nullopt;
    if (folder.depth + 1 > MAX_FOLDER_DEPTH)
        return std::unexpected(StoreError { StoreError::Code::Io, displayed(path),
            "folders nest deeper than the " + std::to_string(MAX_FOLDER_DEPTH) + " levels a workspace may have" });
    auto inner = scan_folder(folder.descriptor, path, entry.name, *folder.walk, folder.depth + 1, folder.fanned_out || folder.entries_in_parallel());
    if (!inner)
        return std::unexpected(std::move(inner.error()));
    LabeledRefs refs = std::move(inner->refs);
    collect_labeled_refs(settings_owner(name), inner->settings.variables, inner->settings.auth, nullptr, refs);
    ScannedEntry scanned;
    scanned.kind = ChildKind::Folder;
    scanned.order_key = name;
    bool name_valid = !name.empty();
    scanned.folder = std::make_unique<FolderNode>(make_folder_node(std::move(name), displayed_entry(folder, std::move(path), name_valid), std::move(inner->settings), std::move(inner->nodes)));
    scanned.refs = std::move(refs);
    return scanned;
}

// The whole file as UTF-8 text, opened by its name inside the folder without
// blocking, read only when it is a regular file and up to the cap.
static std::expected<std::string, StoreError> read_request_text(const FolderContext& folder, const ListedName& entry, const std::string& path)
{
    int descriptor = ::openat(folder.descriptor, entry.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::unexpected(errno_error(path));
    std::string text;
    std::error_code error = util::read_regular_open_file(descriptor, WORKSPACE_FILE_MAX_BYTES, text);
    ::close(descriptor);
    if (error)
        return std::unexpected(read_error(path, error, WORKSPACE_FILE_MAX_BYTES));
    if (!utf8::is_valid(text))
        return std::unexpected(io_error(path, std::make_error_code(std::errc::illegal_byte_sequence)));
    return text;
}

// The request's summary and references, from the cache when the file is
// unchanged, else from the file.
static std::expected<std::shared_ptr<const CachedScan>, StoreError> read_request_file(const FolderContext& folder, const ListedName& entry, const std::string& path)
{
    struct stat status {};
    if (::fstatat(folder.descriptor, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(errno_error(path));
    // A link's own size and time say nothing about its target, so a link is
    // read every time and never cached.
    bool cacheable = !S_ISLNK(status.st_mode);
    // A workspace may come from someone else's repository: a request file
    // that is a link to, say, a credentials file is never read, nor quoted.
    if (!cacheable && leads_out_of(path, folder.walk->real_root))
        return std::unexpected(link_out_error(path));
    FileTime modified { static_cast<int64_t>(status.st_mtim.tv_sec), static_cast<uint32_t>(status.st_mtim.tv_nsec) };
    uint64_t len = static_cast<uint64_t>(status.st_size);
    // The path as the cache's key, found once for the lookup and the store:
    // rewritten only when its folder's path is not in comparable form.
    std::string rewritten;
    ComparablePath key { path };
    if (cacheable && !folder.paths_comparable) {
        rewritten = comparable_path(path);
        key.text = rewritten;
    }
    if (cacheable) {
        if (auto hit = find_cached_scan(key, len, modified))
            return hit;
        folder.misses->fetch_add(1, std::memory_order_relaxed);
    }
    request_file_read_counter().fetch_add(1, std::memory_order_relaxed);
    auto text = read_request_text(folder, entry, path);
    if (!text)
        return std::unexpected(std::move(text.error()));
    // Parsed once; the summary and the secret-bearing parts are read from it
    // separately, so a request whose secret-bearing parts do not read is
    // still in the tree, with no references.
    auto document = codec::parse_yaml(*text);
    if (!document)
        return std::unexpected(StoreError::yaml_parse(displayed(path), std::move(document.error())));
    auto meta = codec::from_node<RequestMeta>(*document);
    if (!meta)
        return std::unexpected(StoreError::yaml_parse(displayed(path), std::move(meta.error())));
    auto scan = std::make_shared<CachedScan>(CachedScan { std::move(*meta), {}, modified, len });
    if (auto secrets = request_secrets_from(*document))
        collect_labeled_refs(scan->meta.name, secrets->variables, secrets->auth, &secrets->tls, scan->refs);
    if (cacheable)
        store_cached_scan(key, scan);
    return scan;
}

// One listed entry: a folder, a request, or nothing (not a child).
static std::expected<std::optional<ScannedEntry>, StoreError> scan_entry(const FolderContext& folder, const ListedName& entry)
{
    std::string path = joined(folder.path, entry.name);
    struct stat target {};
    auto kind = kind_of_entry(folder, entry, path, target);
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    // A link to a folder is not followed: one leading outside the workspace
    // would walk wherever it points (the path guard refuses such paths too),
    // and a folder inside is shown once, at its real place, whatever number
    // of links lead to it.
    if (*kind == EntryKind::FolderLink)
        return std::nullopt;
    if (*kind == EntryKind::Folder)
        return scan_folder_entry(folder, entry, std::move(path), target);
    if (!is_request_file_name(entry.name))
        return std::nullopt;
    auto scan = read_request_file(folder, entry, path);
    if (!scan)
        return std::unexpected(std::move(scan.error()));
    ScannedEntry scanned;
    scanned.order_key.assign(entry.name, 0, entry.name.size() - REQUEST_FILE_SUFFIX.size());
    scanned.request = std::move(*scan);
    scanned.path = displayed_entry(folder, std::move(path), true); // a request file's name is valid UTF-8
    scanned.has_examples = folder.holds_examples_of(scanned.order_key);
    return scanned;
}

// One entry into its slot; false once the scan has failed.
static bool scan_into_slot(const FolderContext& folder, size_t index, std::vector<std::optional<ScannedEntry>>& slots,
    FirstError& first_error)
{
    if (first_error.stopped())
        return false;
    try {
        auto scanned = scan_entry(folder, (*folder.listing)[index]);
        if (!scanned) {
            first_error.record(std::move(scanned.error()));
            return false;
        }
        slots[index] = std::move(*scanned);
        return true;
    } catch (const std::exception& exception) {
        // Only allocation can throw here; the caller still gets an answer.
        first_error.record(StoreError::message_text(exception.what()));
        return false;
    }
}

// Every entry of the listing, each into the slot of its listing index; the
// first failure stops the entries not yet started. Each subfolder is a piece
// of its own, handed out first, so that a chain of small folders nested deep
// is walked by one thread while others read each level's files, instead of
// one thread doing all of it; the files go out in runs, in parallel only when
// there are enough of them.
static std::expected<std::vector<std::optional<ScannedEntry>>, StoreError> scan_entries(const FolderContext& folder)
{
    const auto& listing = *folder.listing;
    size_t count = listing.size();
    std::vector<std::optional<ScannedEntry>> slots(count);
    FirstError first_error;
    // The listing's type says which entries are folders without a status
    // call; an entry of unknown type goes with the files, which find out.
    std::vector<size_t> folders;
    std::vector<size_t> files; // filled only when there are folders
    for (size_t i = 0; i < count; ++i)
        if (listing[i].type == DT_DIR && is_child_folder_name(listing[i].name))
            folders.push_back(i);
    if (!folders.empty()) {
        files.reserve(count - folders.size());
        for (size_t i = 0, next = 0; i < count; ++i) {
            if (next < folders.size() && folders[next] == i)
                ++next;
            else
                files.push_back(i);
        }
    }
    size_t file_count = count - folders.size();
    size_t grain = std::max<size_t>(1, file_count);
    if (folder.entries_in_parallel()) {
        grain = std::max<size_t>(1, count / (PIECES_PER_THREAD * util::parallelism()));
        if (folder.fanned_out)
            grain = std::max(grain, FANNED_OUT_GRAIN);
    }
    size_t file_pieces = (file_count + grain - 1) / grain;
    auto scan_piece = [&](size_t piece) {
        if (piece < folders.size()) {
            (void)scan_into_slot(folder, folders[piece], slots, first_error);
            return;
        }
        size_t first = (piece - folders.size()) * grain;
        size_t last = std::min(first + grain, file_count);
        for (size_t file = first; file < last; ++file)
            if (!scan_into_slot(folder, folders.empty() ? file : files[file], slots, first_error))
                return;
    };
    size_t pieces = folders.size() + file_pieces;
    if (pieces <= 1 || (folders.empty() && !folder.entries_in_parallel())) {
        for (size_t piece = 0; piece < pieces; ++piece)
            scan_piece(piece);
    } else {
        util::parallel_for(pieces, 1, [&](size_t begin, size_t end) {
            for (size_t piece = begin; piece != end; ++piece)
                scan_piece(piece);
        });
    }
    if (auto error = first_error.take())
        return std::unexpected(std::move(*error));
    return slots;
}

static std::expected<ScannedFolder, StoreError> scan_folder(int parent, const std::string& folder, const std::string& name, Walk& walk, size_t depth, bool fanned_out)
{
    OpenFolder open;
    if (auto error = open.open(parent, folder, name))
        return std::unexpected(io_error(folder, error));
    std::vector<ListedName> listing;
    if (auto error = open.list(listing))
        return std::unexpected(io_error(folder, error));
    FolderContext context { folder, open.descriptor(), &listing, &walk, depth, &walk.misses, fanned_out, is_comparable_form(folder), utf8::is_valid(folder) };

    // The presence of the order file, the settings and each examples file is
    // answered from the listing, with no further file-system calls.
    std::vector<std::string> order;
    if (context.holds(ORDER_FILE_NAME))
        order = read_order(folder);
    ScannedFolder result;
    if (context.holds(FOLDER_SETTINGS_FILE_NAME)) {
        fs::path settings = fs::path(folder) / std::string(FOLDER_SETTINGS_FILE_NAME);
        if (leads_out_of(settings, walk.real_root))
            return std::unexpected(link_out_error(settings));
        result.settings = read_folder_settings(folder);
    }

    auto slots = scan_entries(context);
    if (!slots)
        return std::unexpected(std::move(slots.error()));

    OrderPositions positions(order);
    std::vector<ScannedEntry*> children;
    children.reserve(slots->size());
    for (auto& slot : *slots) {
        if (!slot)
            continue;
        if (slot->request)
            result.refs.insert(result.refs.end(), slot->request->refs.begin(), slot->request->refs.end());
        else
            std::move(slot->refs.begin(), slot->refs.end(), std::back_inserter(result.refs));
        slot->position = positions.of(slot->order_key);
        children.push_back(&*slot);
    }
    std::stable_sort(children.begin(), children.end(), [](const ScannedEntry* a, const ScannedEntry* b) {
        return displays_before(a->key(), b->key());
    });
    result.nodes.reserve(children.size());
    for (auto* child : children) {
        if (child->folder) {
            result.nodes.emplace_back(std::move(*child->folder));
            continue;
        }
        const RequestMeta& meta = child->request->meta;
        result.nodes.emplace_back(RequestNode { meta.id, meta.name, meta.protocol, meta.method, std::move(child->path), child->has_examples });
    }
    return result;
}

std::expected<ScannedFolder, StoreError> scan_dir(const fs::path& folder, FolderRole, std::atomic<uint64_t>& misses)
{
    Walk walk(misses);
    std::error_code unresolved;
    walk.real_root = fs::canonical(folder, unresolved);
    if (unresolved)
        walk.real_root = folder;
    struct stat identity {};
    // A folder whose status cannot be read cannot be listed either: the
    // listing reports that failure.
    if (::stat(folder.c_str(), &identity) == 0)
        (void)walk.first_visit(identity.st_dev, identity.st_ino);
    return scan_folder(-1, folder.native(), {}, walk, 0, false);
}

}
