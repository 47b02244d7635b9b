#pragma once

#include "model/key_value.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quoll::model {

// One header line as the HTTP client received or sent it, in arrival order.
// The value is raw bytes: servers may send anything.
struct RawHeader {
    std::string name;
    std::string value;
};

// Whether a header value can be recorded as text: only tab and the printable
// ASCII characters (space to tilde). Anything else (obs-text, control bytes)
// would not survive every record form faithfully, so it is not kept.
[[nodiscard]] bool is_recordable_header_value(std::string_view value);

// The header list of a record: names in ASCII lower case; all values of one
// name stand together at the place where that name first appeared, in arrival
// order, as a header map yields them; a value that is not recordable becomes
// the empty text; every entry is enabled.
[[nodiscard]] KeyValues header_fields(std::span<const RawHeader> headers);

// The value of the first Content-Type header, or nothing when there is none
// or its value is not recordable.
[[nodiscard]] std::optional<std::string> content_type_field(std::span<const RawHeader> headers);

}
