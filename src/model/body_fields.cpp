/*
 * Decides whether a body travels as text or base64, testing UTF-8 validity before content type and
 * NUL bytes.
 */
#include "model/body_fields.h"

#include "model/textual.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace quoll::model {

static bool holds_nul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

static bool is_carried_as_text(std::string_view bytes, std::optional<std::string_view> content_type)
{
    // A textual content type cannot rescue ill-formed bytes, so this test comes before the label
    // is looked at.
    if (!utf8::is_valid(bytes))
        return false;
    return looks_textual(content_type) || !holds_nul(bytes);
}

BodyFields body_fields(std::string_view bytes, std::optional<std::string_view> content_type)
{
    if (is_carried_as_text(bytes, content_type))
        return { std::string(bytes), std::nullopt };
    return { std::string(), base64::encode(bytes, base64::Alphabet::Standard, base64::Padding::With) };
}

}
