/*
 * Small helpers that keep no state of their own: the caller holds the report and the set of used
 * names, and must pass the same ones again for duplicates to be noticed.
 */
#include "importers/import_helpers.h"

#include "url/url.h"

#include <algorithm>
#include <array>

namespace quoll::opencollection {

void warn_once(importer::ImportReport& report, std::string_view message)
{
    if (std::find(report.warnings.begin(), report.warnings.end(), message) != report.warnings.end())
        return;
    report.warnings.emplace_back(message);
}

// The suffix is always put on the original name: with "Get" and "Get (2)" used, the result is "Get
// (3)", not "Get (2) (2)".
std::string unique(std::string_view name, UsedNames& used)
{
    std::string chosen(name);
    for (uint64_t number = 2; used.contains(chosen); ++number)
        chosen = std::string(name) + " (" + std::to_string(number) + ")";
    used.insert(chosen);
    return chosen;
}

std::string value_to_string(const importer::Document& value)
{
    if (value.is_null())
        return {};
    // Writing a text as JSON would add quotes and escapes; other values need the JSON form, so
    // true becomes "true".
    if (value.is_string())
        return value.get<std::string>();
    return importer::to_compact_json(value);
}

}

namespace quoll::importer {

// The names the OAuth 2.0 loopback listener answers on.
static constexpr std::array<std::string_view, 3> LOOPBACK_HOSTS { "localhost", "127.0.0.1", "[::1]" };

std::optional<LoopbackAddress> loopback_port(std::string_view uri)
{
    auto parsed = url::Url::parse(uri);
    if (!parsed)
        return std::nullopt;
    std::string host = parsed->hostname();
    if (std::find(LOOPBACK_HOSTS.begin(), LOOPBACK_HOSTS.end(), host) == LOOPBACK_HOSTS.end())
        return std::nullopt;
    auto port = parsed->port_number();
    if (!port)
        port = url::default_port(parsed->scheme());
    if (!port)
        return std::nullopt;
    return LoopbackAddress { *port, parsed->pathname() };
}

}
