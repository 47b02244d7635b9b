/*
 * Remembers one request count per workspace root for the whole process, in a single table whose
 * mutex is held for each lookup or update.
 */
#include "store/scan/persisted_counts.h"

#include "store/scan/scan_cache.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace quoll::store {

namespace {

class PersistedCountsTable {
public:
    std::mutex mutex;
    std::unordered_map<std::string, size_t> counts;
};

}

static PersistedCountsTable& persisted_counts()
{
    // Built on first use; the language makes that initialisation thread-safe.
    static PersistedCountsTable table;
    return table;
}

std::optional<size_t> persisted_count(const std::filesystem::path& root)
{
    std::string key = comparable_path(root.native());
    auto& table = persisted_counts();
    std::lock_guard lock(table.mutex);
    auto found = table.counts.find(key);
    // Distinct from a stored 0, which means a root already handled that has no requests.
    if (found == table.counts.end())
        return std::nullopt;
    return found->second;
}

void set_persisted_count(const std::filesystem::path& root, size_t count)
{
    std::string key = comparable_path(root.native());
    auto& table = persisted_counts();
    std::lock_guard lock(table.mutex);
    table.counts.insert_or_assign(std::move(key), count);
}

}
