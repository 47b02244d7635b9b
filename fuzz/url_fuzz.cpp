// The URL parser and the form-urlencoded parser. A serialized URL parses
// again to itself (the URL Standard's idempotence), and serialized form
// pairs parse back to the same pairs.
#include "records.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

#include <cstddef>
#include <cstdint>

namespace fuzz = quoll::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parsed = quoll::url::Url::parse(text)) {
        std::string href = parsed->href();
        auto again = quoll::url::Url::parse(href);
        if (!again)
            fuzz::fail("a serialized URL does not parse", href);
        if (again->href() != href)
            fuzz::fail("a serialized URL changes when parsed again", href);
        (void)quoll::url::search_params(*parsed);
    }
    auto pairs = quoll::url::parse_form_urlencoded(text);
    std::string form = quoll::url::serialize_form_urlencoded(pairs);
    if (quoll::url::parse_form_urlencoded(form) != pairs)
        fuzz::fail("form pairs change on a round trip", form);
    return 0;
}
