/*
 * Holds an on/off switch in memory and mirrors it to a file. `load` reads the file once,
 * `is_allowed` answers from memory, and `set_allowed` changes memory first and the file second.
 */
#include "engine/script/script_secrets.h"

#include "util/white_space.h"
#include "util/atomic_file.h"

#include <string>
#include <system_error>

namespace quoll::script_secrets {

static bool read_switch(std::filesystem::path const& path)
{
    std::string text;
    // A true result means the read failed, so a missing file reads as off.
    if (util::read_file(path, text))
        return false;
    // Only the JSON literals count: TRUE, 1 or "true" read as off.
    return white_space::trim(text) == "true";
}

ScriptSecrets ScriptSecrets::load(std::filesystem::path path)
{
    // Read into a local first, because the next line moves `path` away.
    bool const allowed = read_switch(path);
    return ScriptSecrets(std::move(path), allowed);
}

ScriptSecrets::ScriptSecrets(std::filesystem::path path, bool allowed)
    : m_allowed(allowed)
    , m_path(std::move(path))
{
}

ScriptSecrets::ScriptSecrets(ScriptSecrets&& other) noexcept
{
    std::scoped_lock lock(other.m_allowed_mutex, other.m_path_mutex);
    m_allowed = other.m_allowed;
    m_path = std::move(other.m_path);
}

bool ScriptSecrets::is_allowed() const
{
    std::lock_guard lock(m_allowed_mutex);
    return m_allowed;
}

void ScriptSecrets::set_allowed(bool allowed)
{
    // Held until the file is written; otherwise two callers could update memory in one order and
    // the file in the other.
    std::lock_guard write_lock(m_write_mutex);
    {
        std::lock_guard lock(m_allowed_mutex);
        m_allowed = allowed;
    }
    std::filesystem::path path;
    {
        std::lock_guard lock(m_path_mutex);
        path = m_path;
    }
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    (void)util::write_file_atomically(path, allowed ? "true" : "false");
}

}
