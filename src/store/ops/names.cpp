#include "store/ops/names.h"

#include "store/files/examples_file.h"
#include "store/files/stored_request.h"
#include "store/scan/open_workspace.h"
#include "util/utf8.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <system_error>

namespace quoll::store {

// The stem when a name holds nothing a file name keeps, for requests and
// folders alike.
static constexpr std::string_view UNTITLED = "untitled";

// The numbered forms count at most this far, so their numbers have at most
// this many digits.
static constexpr size_t NUMBER_DIGITS = 5;
static_assert(MAX_NAME_TRIES < 100000, "a numbered form's number must fit in NUMBER_DIGITS");
// A slug with a kept number and a numbered form's, and its longest suffix.
static_assert(MAX_SLUG_BYTES + 2 * (1 + NUMBER_DIGITS) + EXAMPLES_FILE_SUFFIX.size() <= MAX_FILE_NAME_BYTES);
static_assert(EXAMPLES_FILE_SUFFIX.size() >= REQUEST_FILE_SUFFIX.size());
// A cleaned name with its " (n)", and the environment-file suffix.
static_assert(MAX_CLEAN_NAME_BYTES + 3 + NUMBER_DIGITS + ENVIRONMENT_FILE_SUFFIX.size() <= MAX_FILE_NAME_BYTES);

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

static bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// How many bytes at the end of `text` are a number of 1 to NUMBER_DIGITS
// digits right after `opening` and before `closing`: the numbered form's
// mark, which a cut must keep. 0 when there is none.
static size_t numbering_length(std::string_view text, std::string_view opening, std::string_view closing)
{
    if (!text.ends_with(closing))
        return 0;
    std::string_view rest = text.substr(0, text.size() - closing.size());
    size_t digits = 0;
    while (digits < rest.size() && is_ascii_digit(rest[rest.size() - 1 - digits]))
        ++digits;
    if (digits == 0 || digits > NUMBER_DIGITS)
        return 0;
    rest.remove_suffix(digits);
    // Something must stand before the mark, or it is the whole name.
    if (!rest.ends_with(opening) || rest.size() == opening.size())
        return 0;
    return opening.size() + digits + closing.size();
}

// The longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a character.
static std::string_view cut_on_character(std::string_view text, size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return text;
    size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// A slug whose part before its number is over MAX_SLUG_BYTES, cut there; the
// cut part never ends in the separator.
static std::string cut_slug(const std::string& whole)
{
    size_t mark = numbering_length(whole, "-", "");
    std::string_view head = std::string_view(whole).substr(0, whole.size() - mark);
    if (head.size() <= MAX_SLUG_BYTES)
        return whole;
    head = cut_on_character(head, MAX_SLUG_BYTES);
    while (head.ends_with('-'))
        head.remove_suffix(1);
    return std::string(head) + whole.substr(whole.size() - mark);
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
    if (out.size() > MAX_SLUG_BYTES)
        return cut_slug(out);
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

// The code points of `text`, which is valid UTF-8.
static std::u32string code_points_of(std::string_view text)
{
    std::u32string out;
    for_each_code_point(text, [&](char32_t c) { out.push_back(c); });
    return out;
}

// A cleaned name whose part before its " (n)" is over MAX_CLEAN_NAME_BYTES,
// cut there. Without a " (n)" the cut end is trimmed again, so the name
// still ends in neither white space nor a dot.
static std::string cut_clean_name(const std::string& whole)
{
    size_t mark = numbering_length(whole, " (", ")");
    std::string_view head = std::string_view(whole).substr(0, whole.size() - mark);
    if (head.size() <= MAX_CLEAN_NAME_BYTES)
        return whole;
    head = cut_on_character(head, MAX_CLEAN_NAME_BYTES);
    if (mark == 0) {
        std::u32string kept = code_points_of(head);
        while (!kept.empty() && (is_white_space(kept.back()) || kept.back() == U'.'))
            kept.pop_back();
        std::string out;
        for (char32_t c : kept)
            utf8::append_code_point(out, c);
        return out;
    }
    return std::string(head) + whole.substr(whole.size() - mark);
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
    if (out.size() > MAX_CLEAN_NAME_BYTES)
        return cut_clean_name(out);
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

StoreError no_free_name(const std::filesystem::path& folder, std::string_view name)
{
    return StoreError::message_text("no free name for '" + utf8::to_valid(name) + "' in '" + display_path(folder)
        + "': it and its numbered forms up to " + std::to_string(MAX_NAME_TRIES)
        + " are all taken; rename or remove some of them");
}

template <class Candidate>
static std::expected<std::filesystem::path, StoreError> first_free(const std::filesystem::path& folder,
    const std::optional<std::filesystem::path>& current, Candidate&& candidate)
{
    for (uint32_t n = 1; n <= MAX_NAME_TRIES; ++n) {
        std::filesystem::path path = candidate(n);
        if (is_free_for(path, current))
            return path;
    }
    return std::unexpected(no_free_name(folder, candidate(1).filename().native()));
}

std::expected<std::filesystem::path, StoreError> unique_request_path(const std::filesystem::path& folder,
    std::string_view name, const std::optional<std::filesystem::path>& current)
{
    std::string stem = slug(name);
    return first_free(folder, current, [&](uint32_t n) {
        std::string file = n == 1 ? stem : stem + "-" + std::to_string(n);
        return folder / (file + std::string(REQUEST_FILE_SUFFIX));
    });
}

std::expected<std::filesystem::path, StoreError> unique_path(const std::filesystem::path& folder,
    std::string_view name, std::string_view suffix, const std::optional<std::filesystem::path>& current)
{
    return first_free(folder, current, [&](uint32_t n) {
        std::string candidate = n == 1 ? std::string(name) : std::string(name) + " (" + std::to_string(n) + ")";
        return folder / (sanitize_name(candidate) + std::string(suffix));
    });
}

}
