/*
 * Decides from the Content-Type value alone whether a body reads as text, by a prefix test and
 * then a search for marker words.
 */
#include "model/textual.h"

#include "util/ascii.h"

#include <array>
#include <string>

namespace quoll::model {

bool looks_textual(std::optional<std::string_view> content_type)
{
    if (!content_type)
        return false;
    // Lowered first because both tests compare with lower-case words.
    std::string lowered = ascii::lowered(*content_type);
    if (lowered.starts_with("text/"))
        return true;
    static constexpr std::array<std::string_view, 6> TEXTUAL_MARKERS {
        "json", "xml", "javascript", "html", "csv", "x-www-form-urlencoded",
    };
    for (auto marker : TEXTUAL_MARKERS)
        if (lowered.find(marker) != std::string::npos)
            return true;
    return false;
}

}
