#include "engine/script/script_trust.h"

#include "codec/codec.h"
#include "util/white_space.h"
#include "util/atomic_file.h"
#include "util/file_lock.h"
#include "util/sha256.h"
#include "util/utf8.h"

#include <system_error>

namespace quoll::script_trust {

std::string hash(std::string_view text)
{
    return util::sha256_hex(text);
}

static std::set<std::string> read_hashes(std::filesystem::path const& path)
{
    std::string text;
    if (util::read_file(path, text) || !utf8::is_valid(text))
        return {};
    auto entries = codec::from_json_text<std::vector<std::string>>(text);
    if (!entries)
        return {};
    return { entries->begin(), entries->end() };
}

ScriptTrust ScriptTrust::load(std::filesystem::path path)
{
    auto hashes = read_hashes(path);
    return ScriptTrust(std::move(path), std::move(hashes));
}

ScriptTrust::ScriptTrust(std::filesystem::path path, std::set<std::string> hashes)
    : m_hashes(std::move(hashes))
    , m_path(std::move(path))
{
}

ScriptTrust::ScriptTrust(ScriptTrust&& other) noexcept
{
    std::scoped_lock lock(other.m_hashes_mutex, other.m_path_mutex);
    m_hashes = std::move(other.m_hashes);
    m_path = std::move(other.m_path);
}

bool ScriptTrust::is_trusted(std::string_view script) const
{
    if (white_space::is_blank(script))
        return true;
    auto const digest = hash(script);
    std::lock_guard lock(m_hashes_mutex);
    return m_hashes.contains(digest);
}

std::vector<std::string> ScriptTrust::untrusted(std::vector<std::string> const& scripts) const
{
    std::vector<std::string> kept;
    std::set<std::string> seen;
    std::lock_guard lock(m_hashes_mutex);
    for (auto const& script : scripts) {
        if (white_space::is_blank(script))
            continue;
        auto digest = hash(script);
        if (!seen.insert(digest).second || m_hashes.contains(digest))
            continue;
        kept.push_back(script);
    }
    return kept;
}

void ScriptTrust::trust(std::vector<std::string> const& scripts)
{
    // Held through the write, so the file never lags behind a later change.
    std::lock_guard lock(m_hashes_mutex);
    std::vector<std::string> added;
    for (auto const& script : scripts) {
        if (white_space::is_blank(script))
            continue;
        auto digest = hash(script);
        if (!m_hashes.contains(digest))
            added.push_back(std::move(digest));
    }
    if (added.empty())
        return;
    std::filesystem::path path;
    {
        std::lock_guard path_lock(m_path_mutex);
        path = m_path;
    }
    // The window, `quoll run` and `quoll mcp` each keep a store over the same
    // file: what another of them trusted since we loaded is read again under
    // the file's lock and kept, so our write never takes it away. Without the
    // lock nothing is written, since a write then could take it away.
    auto file_lock = util::FileLock::acquire(path);
    if (file_lock)
        m_hashes.merge(read_hashes(path));
    m_hashes.insert(added.begin(), added.end());
    if (!file_lock)
        return;
    // A failed write is silent: the set in memory already holds the digests.
    auto const sorted = std::vector<std::string>(m_hashes.begin(), m_hashes.end());
    (void)util::write_file_atomically(path, codec::to_json_indented(sorted));
}

}
