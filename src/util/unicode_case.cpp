#include "util/unicode_case.h"

#include <unicode/ustring.h>

#include <vector>

namespace quoll::unicode_case {

static constexpr UChar32 REPLACEMENT_CHARACTER = 0xFFFD;
// ICU's locale ID for the root locale.
static constexpr const char* ROOT_LOCALE = "";

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Runs `fill` with a buffer of `capacity` units; when that was too small, runs
// it again with the length it asked for.
template <typename Fill>
static std::vector<UChar> filled(int32_t capacity, Fill fill)
{
    std::vector<UChar> out(static_cast<size_t>(capacity));
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = fill(out.data(), capacity, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<size_t>(length));
        status = U_ZERO_ERROR;
        length = fill(out.data(), length, &status);
    }
    if (U_FAILURE(status))
        return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

static std::string mapped(std::string_view text, CaseMapping mapping)
{
    auto source_length = static_cast<int32_t>(text.size());
    // UTF-16 never needs more units than UTF-8 has bytes.
    auto source = filled(source_length, [&](UChar* buffer, int32_t capacity, UErrorCode* status) {
        int32_t length = 0;
        u_strFromUTF8WithSub(buffer, capacity, &length, text.data(), source_length, REPLACEMENT_CHARACTER, nullptr, status);
        return length;
    });
    auto cased = filled(static_cast<int32_t>(source.size()), [&](UChar* buffer, int32_t capacity, UErrorCode* status) {
        return mapping(buffer, capacity, source.data(), static_cast<int32_t>(source.size()), ROOT_LOCALE, status);
    });
    // A UTF-16 unit becomes at most three bytes.
    std::string out(cased.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, cased.data(),
        static_cast<int32_t>(cased.size()), REPLACEMENT_CHARACTER, nullptr, &status);
    out.resize(U_FAILURE(status) ? 0 : static_cast<size_t>(length));
    return out;
}

std::string upper(std::string_view text)
{
    return mapped(text, u_strToUpper);
}

std::string lower(std::string_view text)
{
    return mapped(text, u_strToLower);
}

}
