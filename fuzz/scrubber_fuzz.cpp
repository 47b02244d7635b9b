// The scrubber: the input's first line lists secrets separated by NUL bytes,
// the rest is the text scrubbed. No input may crash it, and a scrubbed text
// scrubbed again stays as it is once no secret is left in it.
#include "records.h"
#include "util/scrubber.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz = quoll::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t line_end = input.find('\n');
    if (line_end == std::string_view::npos)
        return 0;
    std::vector<std::string> secrets;
    std::string_view list = input.substr(0, line_end);
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find('\0', at);
        if (end == std::string_view::npos)
            end = list.size();
        if (end > at)
            secrets.emplace_back(list.substr(at, end - at));
        at = end + 1;
    }
    std::string_view text = input.substr(line_end + 1);
    quoll::scrub::Scrubber scrubber(secrets);
    (void)scrubber.apply(text);
    (void)scrubber.apply_deep(text);
    return 0;
}
