#include "live/grpc/metadata_internal.h"

#include "util/ascii.h"

#include <algorithm>

namespace quoll::live_grpc {

// Header names the gRPC protocol sets itself (gRPC over HTTP/2).
constexpr std::string_view RESERVED_NAMES[] = { "te", "user-agent", "content-type", "grpc-message",
    "grpc-message-type", "grpc-status" };

// RFC 9110 §5.6.2 token characters.
static bool is_token_char(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// What the gRPC wire format allows in a metadata key.
static bool is_grpc_key_char(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.';
}

static bool is_sendable_key(const std::string& key)
{
    if (key.empty() || key.ends_with("-bin"))
        return false;
    if (!std::all_of(key.begin(), key.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
        return false;
    if (!std::all_of(key.begin(), key.end(), [](char c) { return is_grpc_key_char(static_cast<unsigned char>(c)); }))
        return false;
    return std::find(std::begin(RESERVED_NAMES), std::end(RESERVED_NAMES), key) == std::end(RESERVED_NAMES);
}

static bool is_sendable_value(const std::string& value)
{
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // Control characters are never header values; the client library
        // also refuses tabs and bytes of 0x80 and above.
        return byte >= 0x20 && byte < 0x7F;
    });
}

std::vector<std::pair<std::string, std::string>> request_metadata(const model::KeyValues& entries)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : entries) {
        if (!entry.enabled || entry.key.empty())
            continue;
        std::string key = ascii::lowered(entry.key);
        if (!is_sendable_key(key) || !is_sendable_value(entry.value))
            continue;
        auto same = std::find_if(out.begin(), out.end(), [&](const auto& pair) { return pair.first == key; });
        if (same != out.end())
            same->second = entry.value;
        else
            out.emplace_back(std::move(key), entry.value);
    }
    return out;
}

}
