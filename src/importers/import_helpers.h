#pragma once

// Small operations several importers share: adding a warning once, choosing
// a name not yet used in a folder, turning any document value into text, and
// recognising a loopback redirect address for OAuth 2.0 settings.

#include "importers/document.h"
#include "importers/import_report.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quoll::opencollection {

// Appends `message` unless an equal text (exact, case-sensitive) is already among the warnings.
void warn_once(importer::ImportReport& report, std::string_view message);

using UsedNames = std::set<std::string, std::less<>>;

// `name` when it is not in `used`, else "<name> (2)", "<name> (3)", … the
// first that is not; the returned name is added to `used`.
[[nodiscard]] std::string unique(std::string_view name, UsedNames& used);

// Null gives "", a text is unchanged, anything else is its compact JSON text.
[[nodiscard]] std::string value_to_string(const importer::Document& value);

}

namespace quoll::importer {

struct LoopbackAddress {
    uint16_t port = 0; // the written port, or the scheme's default
    std::string path;  // "/" for a bare origin

    bool operator==(const LoopbackAddress&) const = default;
};

// A URL (WHATWG parsing) whose host is exactly "localhost", "127.0.0.1" or
// "[::1]" and that has a port, written or the scheme's default; nothing for
// anything else.
[[nodiscard]] std::optional<LoopbackAddress> loopback_port(std::string_view uri);

}
