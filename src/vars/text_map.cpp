/*
 * Reading goes through the codec's node tree and writing through nlohmann::json; neither direction
 * ever hands back a partial result.
 */
#include "vars/text_map_internal.h"

#include "codec/json_reader.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace quoll::secrets {

std::optional<TextMap> parse_text_map(std::string_view json)
{
    auto node = codec::parse_json_text(json);
    if (!node || node->kind != codec::Node::Kind::Mapping)
        return std::nullopt;
    TextMap map;
    for (const auto& entry : node->entries) {
        // One entry of another type discards the whole map: {"a":"1","b":2} gives nothing, not
        // just a.
        if (entry.key.kind != codec::Node::Kind::String || entry.value.kind != codec::Node::Kind::String)
            return std::nullopt;
        map.insert_or_assign(entry.key.text, entry.value.text);
    }
    return map;
}

std::expected<std::string, std::string> write_text_map(const TextMap& map)
{
    try {
        // nlohmann::json keeps object members in a std::map, whose string
        // order compares bytes as unsigned values.
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [name, value] : map)
            object[name] = value;
        // The strict handler makes dump throw on invalid UTF-8, which the catch below turns into
        // the returned error text.
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}
