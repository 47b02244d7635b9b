#include "store/ops/names.h"

#include "store/files/stored_request.h"
#include "util/utf8.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <system_error>

namespace quoll::store {

// The stem when a name holds nothing a file name keeps, for requests and
// folders alike.
static constexpr std::string_view UNTITLED = "untitled";

// Longest full lower-case mapping of one code point is three code points
// (Unicode SpecialCasing.txt), each at most two UTF-16 units.
static constexpr int32_t LOWER_MAPPING_UNITS = 8;

template <class Visit>
static void for_each_code_point(std::string_view text, Visit&& visit)
{
    // Invalid bytes arrive as U+FFFD, a symbol, so they act like any other
    // character that a name may not keep.
    std::string valid = utf8::to_valid(text);
    int32_t length = static_cast<int32_t>(valid.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 code_point = 0;
        U8_NEXT(valid.data(), offset, length, code_point);
        visit(static_cast<char32_t>(code_point));
    }
}

static bool is_ascii_alphanumeric(char32_t c)
{
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

static bool counts_in_slug(char32_t c)
{
    if (c < 0x80)
        return is_ascii_alphanumeric(c);
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC))
        return true;
    int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The full (possibly multi-character) mapping in the root locale, so "İ"
// gives "i" with a combining dot and no language's special rules apply.
static void append_lower(std::string& out, char32_t c)
{
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
    UChar lowered[LOWER_MAPPING_UNITS];
    UErrorCode status = U_ZERO_ERROR;
    int32_t lowered_length = u_strToLower(lowered, LOWER_MAPPING_UNITS, source, source_length, "", &status);
    if (U_FAILURE(status) || lowered_length > LOWER_MAPPING_UNITS) {
        utf8::append_code_point(out, c);
        return;
    }
    for (int32_t offset = 0; offset < lowered_length;) {
        UChar32 code_point = 0;
        U16_NEXT(lowered, offset, lowered_length, code_point);
        utf8::append_code_point(out, static_cast<char32_t>(code_point));
    }
}

std::string slug(std::string_view name)
{
    std::string out;
    bool separator_pending = false;
    for_each_code_point(name, [&](char32_t c) {
        if (!counts_in_slug(c)) {
            separator_pending = true;
            return;
        }
        if (separator_pending && !out.empty())
            out.push_back('-');
        append_lower(out, c);
        separator_pending = false;
    });
    if (out.empty())
        return std::string(UNTITLED);
    return out;
}

static bool is_control(char32_t c)
{
    return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

// Characters that Windows, macOS or Linux file systems refuse in a name; the
// slash is the one that would make the name a path.
static bool is_reserved_in_file_names(char32_t c)
{
    return c == U'/' || c == U'\\' || c == U':' || c == U'*' || c == U'?' || c == U'"' || c == U'<' || c == U'>'
        || c == U'|';
}

static bool is_white_space(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string sanitize_name(std::string_view name)
{
    std::u32string mapped;
    for_each_code_point(name, [&](char32_t c) {
        mapped.push_back(is_control(c) || is_reserved_in_file_names(c) ? U'_' : c);
    });

    size_t begin = 0;
    size_t end = mapped.size();
    while (begin < end && is_white_space(mapped[begin]))
        ++begin;
    while (end > begin && is_white_space(mapped[end - 1]))
        --end;
    while (begin < end && mapped[begin] == U'.')
        ++begin;
    while (end > begin && mapped[end - 1] == U'.')
        --end;
    if (begin == end)
        return std::string(UNTITLED);

    std::string out;
    for (size_t i = begin; i < end; ++i)
        utf8::append_code_point(out, mapped[i]);
    return out;
}

std::filesystem::path folder_of(const std::filesystem::path& item)
{
    std::filesystem::path parent = item.parent_path();
    if (parent.empty())
        return ".";
    return parent;
}

std::filesystem::path request_file(const std::filesystem::path& folder, std::string_view name)
{
    return folder / (slug(name) + std::string(REQUEST_FILE_SUFFIX));
}

// Free means the file system cannot give the candidate's status, for
// whatever reason; the status follows symbolic links, so a dangling link is
// free too (a write replaces the link itself, never its target).
static bool is_free_for(const std::filesystem::path& candidate, const std::optional<std::filesystem::path>& current)
{
    std::error_code error;
    [[maybe_unused]] auto status = std::filesystem::status(candidate, error);
    if (error)
        return true;
    // Lexical comparison, component by component: the request's own file.
    return current && candidate == *current;
}

template <class Candidate>
static std::filesystem::path first_free(const std::optional<std::filesystem::path>& current, Candidate&& candidate)
{
    // The counter is a 32-bit number; a folder holding four billion clashing
    // names does not exist, so its last value is as good an answer as any.
    for (uint32_t n = 1; n < std::numeric_limits<uint32_t>::max(); ++n) {
        std::filesystem::path path = candidate(n);
        if (is_free_for(path, current))
            return path;
    }
    return candidate(std::numeric_limits<uint32_t>::max());
}

std::filesystem::path unique_request_path(const std::filesystem::path& folder, std::string_view name,
    const std::optional<std::filesystem::path>& current)
{
    std::string stem = slug(name);
    return first_free(current, [&](uint32_t n) {
        std::string file = n == 1 ? stem : stem + "-" + std::to_string(n);
        return folder / (file + std::string(REQUEST_FILE_SUFFIX));
    });
}

std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name, std::string_view suffix,
    const std::optional<std::filesystem::path>& current)
{
    return first_free(current, [&](uint32_t n) {
        std::string candidate = n == 1 ? std::string(name) : std::string(name) + " (" + std::to_string(n) + ")";
        return folder / (sanitize_name(candidate) + std::string(suffix));
    });
}

}
