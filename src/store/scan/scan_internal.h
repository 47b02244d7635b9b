#pragma once

// Shared inside src/store only: the display-order comparison that the scan and
// the child order operations both apply, and counters that tests read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quoll::store {

inline constexpr std::string_view ORDER_FILE_NAME = ".order.yaml";

// Folders always come before requests, whatever the order file says.
enum class ChildKind : uint8_t {
    Folder = 0,
    Request = 1,
};

// A child the order file does not list sorts after every listed one.
inline constexpr size_t UNLISTED = std::numeric_limits<size_t>::max();

struct DisplayKey {
    ChildKind kind;
    size_t position;       // in the order file, or UNLISTED
    std::string sort_name; // a folder's name, a request's `name`
};

// Each key's first position in the order list.
class OrderPositions {
public:
    explicit OrderPositions(const std::vector<std::string>& order);
    [[nodiscard]] size_t of(std::string_view key) const;

private:
    std::unordered_map<std::string_view, size_t> m_first;
};

// A DisplayKey whose sort name lives elsewhere.
struct DisplayKeyView {
    ChildKind kind;
    size_t position;
    std::string_view sort_name;
};

// Kind, then position, then sort name as raw bytes. Callers sort stably, so
// children equal in all three keep their listing order.
[[nodiscard]] bool displays_before(const DisplayKeyView& a, const DisplayKeyView& b);
[[nodiscard]] bool displays_before(const DisplayKey& a, const DisplayKey& b);

// The path's last component: separators and "." components do not count, and
// a path that ends in ".." or is only a root or "." has none (empty).
[[nodiscard]] std::string last_component(const std::filesystem::path& path);

// How many request files the scan has read from disk in this process, cache
// hits excluded.
[[nodiscard]] uint64_t request_file_reads();

// How many entries the in-memory scan cache holds.
[[nodiscard]] size_t scan_cache_size_for_testing();

}
