/*
 * Turns a folder's stored key list and its entries on disk into one display order, and edits that
 * list. Reading falls back to an empty list, while listing and writing report failures. Placing a
 * key recomputes the whole display order and stores it; replacing one edits the stored list alone.
 */
#include "store/scan/order.h"

#include "codec/codec.h"
#include "store/scan/scan.h"
#include "store/scan/scan_internal.h"
#include "store/files/stored_request.h"
#include "store/files/yaml_file.h"
#include "util/utf8.h"

#include <algorithm>

namespace quoll::store {

namespace fs = std::filesystem;

static fs::path order_file(const fs::path& folder)
{
    return folder / std::string(ORDER_FILE_NAME);
}

std::vector<std::string> read_order(const fs::path& folder)
{
    auto text = read_text_file(order_file(folder));
    if (!text)
        return {};
    auto keys = codec::from_yaml<std::vector<std::string>>(*text);
    if (!keys)
        return {};
    return std::move(*keys);
}

std::expected<void, StoreError> write_order(const fs::path& folder, const std::vector<std::string>& keys)
{
    // write_text_file drops the cached entry of the order file's own path and
    // creates the folder first; only its error path differs for the folder.
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected(io_error(folder, error));
    return write_text_file(order_file(folder), codec::to_yaml(keys));
}

namespace {

// `key` decides where the child sorts, `order_key` is what the list stores. A request sorts by the
// name inside its file but is listed by its file name without the suffix.
class OrderedChild {
public:
    DisplayKey key;
    std::string order_key;
};

}

static bool is_directory_following_links(const fs::path& path)
{
    // A failed status, as for a dangling link, gives false, so the entry is then judged by its
    // file name.
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

std::expected<std::vector<std::string>, StoreError> ordered_child_keys(const fs::path& folder)
{
    std::vector<std::string> order = read_order(folder);
    auto listing = sorted_dir(folder);
    if (!listing)
        return std::unexpected(std::move(listing.error()));
    OrderPositions positions(order);
    std::vector<OrderedChild> children;
    for (const auto& entry : *listing) {
        const fs::path& path = entry.path();
        std::string file_name = path.filename().native();
        if (is_directory_following_links(path)) {
            if (!is_child_folder_name(file_name))
                continue;
            std::string name = utf8::is_valid(file_name) ? file_name : std::string();
            children.push_back({ { ChildKind::Folder, positions.of(name), name }, name });
            continue;
        }
        if (!is_request_file_name(file_name))
            continue;
        auto request = read_yaml<StoredRequest>(path);
        if (!request)
            return std::unexpected(std::move(request.error()));
        std::string key = entry_key(path);
        size_t position = positions.of(key);
        children.push_back({ { ChildKind::Request, position, std::move(request->name) }, std::move(key) });
    }
    // Kind decides first, then list position, then name. With the list [b] and requests b, a
    // (named "Zed") and c (named "Alpha"), the result is b, c, a. Full ties keep the listing's
    // file-name order.
    std::stable_sort(children.begin(), children.end(), [](const OrderedChild& a, const OrderedChild& b) {
        return displays_before(a.key, b.key);
    });
    std::vector<std::string> keys;
    keys.reserve(children.size());
    for (auto& child : children)
        keys.push_back(std::move(child.order_key));
    return keys;
}

std::expected<void, StoreError> place_after(const fs::path& folder, const std::string& after, const std::string& key)
{
    auto keys = ordered_child_keys(folder);
    if (!keys)
        return std::unexpected(std::move(keys.error()));
    // Erased before the anchor is looked up, since erasing invalidates iterators. Placing c after
    // a turns [a, b, c] into [a, c, b]; if `after` equals `key`, the key goes to the end.
    std::erase(*keys, key);
    auto anchor = std::find(keys->begin(), keys->end(), after);
    if (anchor == keys->end())
        keys->push_back(key);
    else
        keys->insert(anchor + 1, key);
    return write_order(folder, *keys);
}

std::expected<void, StoreError> replace_order_key(const fs::path& folder, const std::string& old_key, const std::string& new_key)
{
    if (old_key == new_key)
        return {};
    std::vector<std::string> keys = read_order(folder);
    auto found = std::find(keys.begin(), keys.end(), old_key);
    // A missing or damaged order file reads as empty and so also ends here, as success.
    if (found == keys.end())
        return {};
    *found = new_key;
    return write_order(folder, keys);
}

}
