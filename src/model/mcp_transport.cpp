/*
 * Builds the text that identifies a child-process command line, and defines the transport codec.
 */
#include "model/mcp_transport.h"

#include "codec/codec.h"
#include "util/white_space.h"

namespace quoll::model {

std::optional<std::string> trust_content(const McpTransport& transport)
{
    const auto* stdio = std::get_if<StdioTransport>(&transport);
    if (!stdio)
        return std::nullopt;
    auto env = nlohmann::ordered_json::array();
    // Pairs rather than an object, so repeated keys and their order survive.
    for (const auto& entry : stdio->env)
        if (entry.enabled && !entry.key.empty())
            env.push_back(nlohmann::ordered_json::array({ entry.key, entry.value }));
    nlohmann::ordered_json content = nlohmann::ordered_json::object();
    // An ordered object prints keys as inserted, so the order of these assignments is part of the
    // bytes.
    content["args"] = stdio->args;
    content["command"] = std::string(white_space::trim(stdio->command));
    content["env"] = std::move(env);
    return codec::dump_compact(content);
}

}

QUOLL_CODEC_DEFINE(quoll::model::McpTransport);
