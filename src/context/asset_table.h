#pragma once

// The front end compiled into the program: every file of the built front-end
// folder as one brotli stream (RFC 7932), with the content-security hashes of
// its scripts. The build generates the constant tables (see
// scripts/embed-assets.mjs); nothing of the front end is read from disk at
// run time.

#include "context/security_policy.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::context {

struct AssetEntry {
    // Relative to the front-end folder, "/" separated, one leading "/".
    std::string_view path;
    std::span<const unsigned char> data;
};

struct PageHashes {
    std::string_view page;
    // One per inline script element, in document order.
    std::span<const ScriptHash> hashes;
};

class AssetTable {
public:
    // `entries` and `pages` sorted by path, byte order.
    constexpr AssetTable(std::span<const AssetEntry> entries, std::span<const ScriptHash> script_hashes,
        std::span<const PageHashes> pages)
        : m_entries(entries)
        , m_script_hashes(script_hashes)
        , m_pages(pages)
    {
    }

    // The unpacked bytes of the file whose path equals `key` byte for byte;
    // nothing when there is none or its stream does not decode.
    [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
    [[nodiscard]] std::span<const AssetEntry> list() const { return m_entries; }
    // Every script file's hash, then the inline scripts' of `key` when it is a page.
    [[nodiscard]] std::vector<ScriptHash> page_hashes(std::string_view key) const;

private:
    [[nodiscard]] const AssetEntry* find(std::string_view key) const;

    std::span<const AssetEntry> m_entries;
    std::span<const ScriptHash> m_script_hashes;
    std::span<const PageHashes> m_pages;
};

// A key from a path text: a "/" is put in front unless there is one; nothing
// else is normalised.
[[nodiscard]] std::string asset_key(std::string_view path);

// One brotli stream unpacked; nothing when it is malformed or cut short.
[[nodiscard]] std::optional<std::string> unpack_brotli(std::span<const unsigned char> stream);

// The front end built into this program.
[[nodiscard]] const AssetTable& embedded_assets();

}
