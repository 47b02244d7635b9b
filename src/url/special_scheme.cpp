#include "url/url.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The scheme table stands apart from the parser and the serializer: both read
// it, and neither needs the other's translation unit for it.

namespace quoll::url {

namespace {

class SpecialScheme {
public:
    std::string_view name;
    std::optional<std::uint16_t> port;
};

}

// URL Standard, "special scheme" and "default port".
static constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES { {
    { "ftp", 21 },
    { "file", std::nullopt },
    { "http", 80 },
    { "https", 443 },
    { "ws", 80 },
    { "wss", 443 },
} };

static const SpecialScheme* find_special_scheme(std::string_view scheme)
{
    for (const auto& special : SPECIAL_SCHEMES) {
        if (special.name == scheme)
            return &special;
    }
    return nullptr;
}

bool is_special_scheme(std::string_view scheme)
{
    return find_special_scheme(scheme) != nullptr;
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    const SpecialScheme* special = find_special_scheme(scheme);
    if (special == nullptr)
        return std::nullopt;
    return special->port;
}

bool Url::is_special() const
{
    return is_special_scheme(m_scheme);
}

}
