/*
 * Passes each call straight on to the wrapped script trust store, copying a newly trusted text
 * into a string of its own on the way.
 */
#include "engine/script/mcp_trust.h"

#include <string>
#include <vector>

namespace quoll::mcp_trust {

McpTrust::McpTrust(script_trust::ScriptTrust store)
    : m_store(std::move(store))
{
}

McpTrust McpTrust::load(std::filesystem::path path)
{
    return McpTrust(script_trust::ScriptTrust::load(std::move(path)));
}

bool McpTrust::is_trusted(std::string_view content) const
{
    return m_store.is_trusted(content);
}

void McpTrust::trust(std::string_view content)
{
    m_store.trust({ std::string(content) });
}

}
