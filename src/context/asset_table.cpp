/*
 * Finds embedded files by exact key and gathers the script hashes that go with a page. A lookup
 * runs from get through a binary search to unpack_brotli, so a file is unpacked anew on each call
 * and the caller owns the result. The table holds only views, so the arrays it was built from must
 * outlive it, and the entries must stay sorted by path for the search to work.
 */
#include "context/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace quoll::context {

std::string asset_key(std::string_view path)
{
    if (path.starts_with('/'))
        return std::string(path);
    return "/" + std::string(path);
}

std::optional<std::string> unpack_brotli(std::span<const unsigned char> stream)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::nullopt;
    std::string out;
    // At least 64 bytes, because the buffer grows by doubling and an empty one would stay empty: a
    // 10-byte stream starts with 64, then gets 128, then 256.
    out.resize(std::max<size_t>(stream.size(), 64));
    size_t produced = 0;
    const uint8_t* next_in = stream.data();
    size_t available_in = stream.size();
    while (true) {
        // Worked out afresh each round, since the resize below may move the buffer.
        uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + produced;
        size_t available_out = out.size() - produced;
        auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
            nullptr);
        produced = out.size() - available_out;
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean it is not one stream.
            if (available_in != 0)
                return std::nullopt;
            out.resize(produced);
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            out.resize(out.size() * 2);
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // The stream is cut short.
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
        return std::nullopt;
    }
}

const AssetEntry* AssetTable::find(std::string_view key) const
{
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), key,
        [](const AssetEntry& entry, std::string_view wanted) { return entry.path < wanted; });
    // The search yields the first path not below the key, which may be another file's.
    if (at == m_entries.end() || at->path != key)
        return nullptr;
    return &*at;
}

std::optional<std::string> AssetTable::get(std::string_view key) const
{
    const AssetEntry* entry = find(key);
    if (!entry)
        return std::nullopt;
    return unpack_brotli(entry->data);
}

std::vector<ScriptHash> AssetTable::page_hashes(std::string_view key) const
{
    std::vector<ScriptHash> hashes(m_script_hashes.begin(), m_script_hashes.end());
    for (const auto& page : m_pages) {
        if (page.page == key)
            hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
    }
    return hashes;
}

}
