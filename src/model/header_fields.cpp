/*
 * Turns raw header lines into what a record stores. Both readers lower names before comparing and
 * put values through the same byte test, but they treat a failing value differently: the list
 * keeps the entry with empty text, while the content type yields nothing.
 */
#include "model/header_fields.h"

#include "util/ascii.h"

#include <unordered_map>
#include <vector>

namespace quoll::model {

bool is_recordable_header_value(std::string_view value)
{
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E))
            return false;
    }
    return true;
}

KeyValues header_fields(std::span<const RawHeader> headers)
{
    struct Group {
        std::string name;
        // Views into the caller's headers, valid because the span outlives this call; text is
        // copied only into the result.
        std::vector<std::string_view> values;
    };
    std::vector<Group> groups;
    // A name-to-group index keeps grouping linear in the number of headers,
    // which a hostile server chooses.
    std::unordered_map<std::string, size_t> group_of;
    for (const auto& header : headers) {
        std::string name = ascii::lowered(header.name);
        // The index is taken before the push, so it is the new group's position. Names "A", "B",
        // "a" give slots 0, 1, 0.
        auto [slot, inserted] = group_of.try_emplace(name, groups.size());
        if (inserted)
            groups.push_back({ std::move(name), {} });
        groups[slot->second].values.push_back(header.value);
    }
    KeyValues fields;
    fields.reserve(headers.size());
    for (const auto& group : groups)
        for (auto value : group.values)
            fields.push_back({ group.name, is_recordable_header_value(value) ? std::string(value) : std::string(), true });
    return fields;
}

std::optional<std::string> content_type_field(std::span<const RawHeader> headers)
{
    for (const auto& header : headers) {
        if (ascii::lowered(header.name) != "content-type")
            continue;
        // The first match decides, even if a later Content-Type would be recordable.
        if (!is_recordable_header_value(header.value))
            return std::nullopt;
        return header.value;
    }
    return std::nullopt;
}

}
