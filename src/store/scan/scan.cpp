#include "store/scan/scan.h"

#include "codec/codec.h"
#include "store/scan/order.h"
#include "store/files/request_meta.h"
#include "store/secrets/request_secrets.h"
#include "store/scan/scan_cache.h"
#include "store/scan/scan_internal.h"
#include "store/files/stored_request.h"
#include "util/utf8.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

namespace quoll::store {

namespace fs = std::filesystem;

namespace {

// A folder on the path from the scanned root down to the folder being listed.
// Each level lives on the stack of its own scan, which waits for its children.
class AncestorFolder {
public:
    dev_t device;
    ino_t inode;
    const AncestorFolder* parent;

    bool is_on_path(dev_t other_device, ino_t other_inode) const
    {
        for (const AncestorFolder* at = this; at; at = at->parent)
            if (at->device == other_device && at->inode == other_inode)
                return true;
        return false;
    }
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
class OpenFolder {
public:
    OpenFolder() = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder()
    {
        if (m_stream)
            ::closedir(m_stream);
    }

    // Opens `name` inside `parent` (-1: `path` on its own) for listing.
    [[nodiscard]] std::error_code open(int parent, const std::string& path, const std::string& name)
    {
        int descriptor = parent < 0 ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                    : ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0)
            return { errno, std::generic_category() };
        m_stream = ::fdopendir(descriptor);
        if (!m_stream) {
            std::error_code error(errno, std::generic_category());
            ::close(descriptor);
            return error;
        }
        return {};
    }

    // Every entry but "." and "..", sorted by name bytes (a prefix first).
    [[nodiscard]] std::error_code list(std::vector<ListedName>& out)
    {
        while (true) {
            errno = 0;
            dirent* entry = ::readdir(m_stream);
            if (!entry) {
                if (errno != 0)
                    return { errno, std::generic_category() };
                break;
            }
            std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            out.push_back({ std::string(name), entry->d_type });
        }
        std::stable_sort(out.begin(), out.end(), [](const ListedName& a, const ListedName& b) { return a.name < b.name; });
        return {};
    }

    int descriptor() const { return ::dirfd(m_stream); }

private:
    DIR* m_stream = nullptr;
};

// The folder being scanned, as its entries see it.
class FolderContext {
public:
    std::string path;                // as joined from the caller's root
    int descriptor;                  // the open folder
    const std::vector<ListedName>* listing; // sorted, for presence checks
    const AncestorFolder* ancestors;
    std::atomic<uint64_t>* misses;

    bool holds(std::string_view name) const
    {
        return std::binary_search(listing->begin(), listing->end(), name,
            [](const auto& a, const auto& b) { return text_of(a) < text_of(b); });
    }

private:
    static std::string_view text_of(const ListedName& entry) { return entry.name; }
    static std::string_view text_of(std::string_view text) { return text; }
};

// What one listed entry gave, at the entry's listing index.
class ScannedEntry {
public:
    Node node;
    DisplayKey key;
    std::string order_key;
    LabeledRefs refs;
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
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (a.position != b.position)
        return a.position < b.position;
    // std::string compares as unsigned bytes, a prefix first.
    return a.sort_name < b.sort_name;
}

std::expected<std::vector<fs::directory_entry>, StoreError> sorted_dir(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error)
        return std::unexpected(io_err(folder, error));
    // Names taken out once: a comparison must not build paths.
    std::vector<std::pair<std::string, fs::directory_entry>> named;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error)
            return std::unexpected(io_err(folder, error));
        named.emplace_back(listing->path().filename().native(), *listing);
    }
    if (error)
        return std::unexpected(io_err(folder, error));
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

static std::string text_of(const std::string& path)
{
    return utf8::is_valid(path) ? path : utf8::to_valid(path);
}

static StoreError errno_error(const std::string& path)
{
    return io_err(path, std::error_code(errno, std::generic_category()));
}

static std::expected<ScannedFolder, StoreError> scan_folder(int parent, const std::string& folder, const std::string& name, std::atomic<uint64_t>& misses, const AncestorFolder* ancestors);

// A directory, or a link whose target is one; a link that does not resolve is
// not. On success `target` holds the status the decision was made from.
static std::expected<bool, StoreError> is_folder_entry(const FolderContext& folder, const ListedName& entry, const std::string& path, struct stat& target)
{
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
        if (::fstatat(folder.descriptor, entry.name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(errno_error(path));
        type = S_ISLNK(target.st_mode) ? DT_LNK : S_ISDIR(target.st_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_DIR && type != DT_LNK)
        return false;
    if (::fstatat(folder.descriptor, entry.name.c_str(), &target, 0) != 0) {
        if (type == DT_LNK)
            return false;
        return std::unexpected(errno_error(path));
    }
    return S_ISDIR(target.st_mode);
}

static std::expected<std::optional<ScannedEntry>, StoreError> scan_folder_entry(const FolderContext& folder, const ListedName& entry, std::string path, const struct stat& identity)
{
    std::string name = utf8::is_valid(entry.name) ? entry.name : std::string();
    // Dot-folders (".env", ".quoll", ".git", ...) are never part of the tree.
    if (name.starts_with('.'))
        return std::nullopt;
    // A link back to a folder we are already inside would repeat the tree
    // without end; it is left out like any other entry that is no child.
    if (folder.ancestors && folder.ancestors->is_on_path(identity.st_dev, identity.st_ino))
        return std::nullopt;
    AncestorFolder self { identity.st_dev, identity.st_ino, folder.ancestors };
    auto inner = scan_folder(folder.descriptor, path, entry.name, *folder.misses, &self);
    if (!inner)
        return std::unexpected(std::move(inner.error()));
    LabeledRefs refs = std::move(inner->refs);
    collect_labeled_refs(settings_owner(name), inner->settings.variables, inner->settings.auth, nullptr, refs);
    ScannedEntry scanned {
        make_folder_node(name, text_of(path), std::move(inner->settings), std::move(inner->nodes)),
        { ChildKind::Folder, UNLISTED, name },
        name,
        std::move(refs),
    };
    return scanned;
}

// The whole file as UTF-8 text, opened by its name inside the folder.
static std::expected<std::string, StoreError> read_request_text(const FolderContext& folder, const ListedName& entry, const std::string& path)
{
    int descriptor = ::openat(folder.descriptor, entry.name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::unexpected(errno_error(path));
    std::string text;
    char buffer[16384];
    while (true) {
        ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            StoreError error = errno_error(path);
            ::close(descriptor);
            return std::unexpected(std::move(error));
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(descriptor);
    if (!utf8::is_valid(text))
        return std::unexpected(io_err(path, std::make_error_code(std::errc::illegal_byte_sequence)));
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
    FileTime modified { static_cast<int64_t>(status.st_mtim.tv_sec), static_cast<uint32_t>(status.st_mtim.tv_nsec) };
    uint64_t len = static_cast<uint64_t>(status.st_size);
    if (cacheable) {
        if (auto hit = find_cached_scan(path, len, modified))
            return hit;
        folder.misses->fetch_add(1, std::memory_order_relaxed);
    }
    request_file_read_counter().fetch_add(1, std::memory_order_relaxed);
    auto text = read_request_text(folder, entry, path);
    if (!text)
        return std::unexpected(std::move(text.error()));
    auto meta = codec::from_yaml<RequestMeta>(*text);
    if (!meta)
        return std::unexpected(StoreError::yaml_parse(text_of(path), meta.error().message()));
    auto scan = std::make_shared<CachedScan>(CachedScan { std::move(*meta), {}, modified, len });
    // A second, separate read: a request whose secret-bearing parts do not
    // parse is still in the tree, with no references.
    if (auto secrets = parse_request_secrets(*text))
        collect_labeled_refs(scan->meta.name, secrets->variables, secrets->auth, &secrets->tls, scan->refs);
    if (cacheable)
        store_cached_scan(path, scan);
    return scan;
}

// One listed entry: a folder, a request, or nothing (not a child).
static std::expected<std::optional<ScannedEntry>, StoreError> scan_entry(const FolderContext& folder, const ListedName& entry)
{
    std::string path = joined(folder.path, entry.name);
    struct stat target {};
    auto is_folder = is_folder_entry(folder, entry, path, target);
    if (!is_folder)
        return std::unexpected(std::move(is_folder.error()));
    if (*is_folder)
        return scan_folder_entry(folder, entry, std::move(path), target);
    if (!entry.name.ends_with(REQUEST_FILE_SUFFIX) || !utf8::is_valid(entry.name))
        return std::nullopt;
    auto scan = read_request_file(folder, entry, path);
    if (!scan)
        return std::unexpected(std::move(scan.error()));
    const CachedScan& read = **scan;
    std::string stem = entry.name.substr(0, entry.name.size() - REQUEST_FILE_SUFFIX.size());
    bool has_examples = folder.holds(stem + std::string(EXAMPLES_FILE_SUFFIX));
    ScannedEntry scanned {
        RequestNode { read.meta.id, read.meta.name, read.meta.protocol, read.meta.method, text_of(path), has_examples },
        { ChildKind::Request, UNLISTED, read.meta.name },
        std::move(stem),
        read.refs,
    };
    return scanned;
}

// Every entry of the listing, in parallel, each into the slot of its listing
// index; the first failure stops the entries not yet started.
static std::expected<std::vector<std::optional<ScannedEntry>>, StoreError> scan_entries(const FolderContext& folder)
{
    const auto& listing = *folder.listing;
    std::vector<std::optional<ScannedEntry>> slots(listing.size());
    FirstError first_error;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, listing.size()), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
            if (first_error.stopped())
                return;
            try {
                auto scanned = scan_entry(folder, listing[i]);
                if (!scanned) {
                    first_error.record(std::move(scanned.error()));
                    return;
                }
                slots[i] = std::move(*scanned);
            } catch (const std::exception& exception) {
                // Only allocation can throw here; the caller still gets an answer.
                first_error.record(StoreError::message_text(exception.what()));
                return;
            }
        }
    });
    if (auto error = first_error.take())
        return std::unexpected(std::move(*error));
    return slots;
}

static std::expected<ScannedFolder, StoreError> scan_folder(int parent, const std::string& folder, const std::string& name, std::atomic<uint64_t>& misses, const AncestorFolder* ancestors)
{
    OpenFolder open;
    if (auto error = open.open(parent, folder, name))
        return std::unexpected(io_err(folder, error));
    std::vector<ListedName> listing;
    if (auto error = open.list(listing))
        return std::unexpected(io_err(folder, error));
    FolderContext context { folder, open.descriptor(), &listing, ancestors, &misses };

    // The presence of the order file, the settings and each examples file is
    // answered from the listing, with no further file-system calls.
    std::vector<std::string> order;
    if (context.holds(ORDER_FILE_NAME))
        order = read_order(folder);
    ScannedFolder result;
    if (context.holds(FOLDER_SETTINGS_FILE_NAME))
        result.settings = read_folder_settings(folder);

    auto slots = scan_entries(context);
    if (!slots)
        return std::unexpected(std::move(slots.error()));

    OrderPositions positions(order);
    std::vector<ScannedEntry*> children;
    children.reserve(slots->size());
    for (auto& slot : *slots) {
        if (!slot)
            continue;
        for (auto& ref : slot->refs)
            result.refs.push_back(std::move(ref));
        slot->key.position = positions.of(slot->order_key);
        children.push_back(&*slot);
    }
    std::stable_sort(children.begin(), children.end(), [](const ScannedEntry* a, const ScannedEntry* b) {
        return displays_before(a->key, b->key);
    });
    result.nodes.reserve(children.size());
    for (auto* child : children)
        result.nodes.push_back(std::move(child->node));
    return result;
}

std::expected<ScannedFolder, StoreError> scan_dir(const fs::path& folder, FolderRole, std::atomic<uint64_t>& misses)
{
    struct stat identity {};
    // A folder whose status cannot be read cannot be listed either: the
    // listing reports that failure.
    if (::stat(folder.c_str(), &identity) != 0)
        return scan_folder(-1, folder.native(), {}, misses, nullptr);
    AncestorFolder self { identity.st_dev, identity.st_ino, nullptr };
    return scan_folder(-1, folder.native(), {}, misses, &self);
}

}
