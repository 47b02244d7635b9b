/*
 * Writes ordered JSON as text and rebuilds it with sorted keys.
 */
#include "codec/codec.h"

namespace quoll::codec {

std::string dump_compact(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump_indented(const nlohmann::ordered_json& value)
{
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Sorting comes from the target type, whose objects are ordered maps: {"b":1,"a":2} becomes
// {"a":2,"b":1}. The recursion applies this at every level, while arrays keep their order.
nlohmann::json to_sorted(const nlohmann::ordered_json& value)
{
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
        auto object = nlohmann::json::object();
        for (const auto& [key, item] : value.items())
            object[key] = to_sorted(item);
        return object;
    }
    case nlohmann::ordered_json::value_t::array: {
        auto array = nlohmann::json::array();
        for (const auto& item : value)
            array.push_back(to_sorted(item));
        return array;
    }
    case nlohmann::ordered_json::value_t::string:
        return value.get_ref<const std::string&>();
    case nlohmann::ordered_json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
        return value.get<int64_t>();
    // Kept apart from signed numbers, as 18446744073709551615 does not fit an int64_t.
    case nlohmann::ordered_json::value_t::number_unsigned:
        return value.get<uint64_t>();
    case nlohmann::ordered_json::value_t::number_float:
        return value.get<double>();
    // Binary content is dropped and becomes null.
    case nlohmann::ordered_json::value_t::null:
    case nlohmann::ordered_json::value_t::binary:
    case nlohmann::ordered_json::value_t::discarded:
        return nullptr;
    }
    std::unreachable();
}

}
