#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoll::model {

// The two keys of a response that carry its body.
struct BodyFields {
    std::string body;
    std::optional<std::string> body_base64;

    bool operator==(const BodyFields&) const = default;
};

// Chooses how a received body is carried. Valid UTF-8 stays text when the
// content type looks textual or the bytes hold no NUL (a NUL in an unlabelled
// body is a sign of binary data that merely happens to decode); anything else
// goes out as standard padded base64 with an empty `body`. An empty body is
// the empty text.
[[nodiscard]] BodyFields body_fields(std::string_view bytes, std::optional<std::string_view> content_type);

}
