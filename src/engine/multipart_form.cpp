/*
 * Frames form parts into one in-memory multipart body, and supplies the boundary, the file names
 * and the media-type check that go with it. The encoder takes the boundary as an argument and
 * writes it unchanged, so a caller can name the same value in its header. The media-type check is
 * a scanner over a shrinking view: its helpers take the view by reference and cut off what they
 * accept, so each step starts where the last one stopped.
 */
#include "engine/multipart_form_internal.h"

#include "engine/request_body.h"
#include "util/utf8.h"

#include <openssl/rand.h>

#include <array>
#include <cassert>
#include <vector>

namespace quoll::engine {

// 16 random bytes: 128 bits make a collision with any part's data negligible.
static constexpr size_t BOUNDARY_RANDOM_BYTES = 16;

static constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

std::string random_boundary()
{
    std::array<unsigned char, BOUNDARY_RANDOM_BYTES> random {};
    [[maybe_unused]] int ok = RAND_bytes(random.data(), static_cast<int>(random.size()));
    assert(ok == 1 && "the system's random source never fails once OpenSSL has seeded it");
    std::string boundary = "----QuollFormBoundary";
    for (unsigned char byte : random) {
        // High half first, so byte 0x4F adds "4f". The 16 bytes give 32 digits, which with the
        // 21-character prefix make 53, within the 70 that RFC 2046 allows.
        boundary += HEX_DIGITS[byte >> 4];
        boundary += HEX_DIGITS[byte & 0x0F];
    }
    return boundary;
}

std::string encode_multipart(std::string_view boundary, std::span<const FormPart> parts)
{
    std::string body;
    for (const auto& part : parts) {
        // RFC 7578 §4.1: each part opens with the dash-boundary on a line of its own.
        body.append("--").append(boundary).append("\r\n");
        body.append(content_disposition(part.name, part.file_name)).append("\r\n");
        if (!part.content_type.empty())
            body.append("Content-Type: ").append(part.content_type).append("\r\n");
        // The empty line ends the part's headers. The data goes in byte for byte with no escaping,
        // and the CR LF after it belongs to the next boundary line, not to the data.
        body.append("\r\n").append(part.data).append("\r\n");
    }
    // With no parts this closing line is the whole body.
    body.append("--").append(boundary).append("--\r\n");
    return body;
}

// The last normal component, as a path library would name it: "." and empty
// components are skipped, a final ".." or a root alone has no name.
static std::optional<std::string_view> last_component(std::string_view path)
{
    std::vector<std::string_view> components;
    size_t start = 0;
    // The last round sets end to the path's size, so start passes it and the loop stops.
    // "/tmp/a.txt/." leaves "tmp" and "a.txt", and the name is "a.txt".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".")
            components.push_back(component);
        start = end + 1;
    }
    if (components.empty() || components.back() == "..")
        return std::nullopt;
    // The view points into the caller's path, not into the local vector, so it lives as long as
    // the path does.
    return components.back();
}

std::string part_file_name(std::string_view path)
{
    auto name = last_component(path);
    if (!name || !utf8::is_valid(*name))
        return "file";
    return std::string(*name);
}

// RFC 9110 §5.6.2: tchar.
static bool is_token_char(char c)
{
    static constexpr std::string_view SPECIALS = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || SPECIALS.find(c) != std::string_view::npos;
}

static size_t token_length(std::string_view text)
{
    size_t length = 0;
    while (length < text.size() && is_token_char(text[length]))
        ++length;
    return length;
}

static void skip_ows(std::string_view& text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
}

// RFC 9110 §5.6.4: a quoted-string, escapes included; false when unterminated.
static bool consume_quoted_string(std::string_view& text)
{
    // Drops the opening quote without a test: the caller must have seen it at the front.
    text.remove_prefix(1);
    while (!text.empty()) {
        unsigned char c = static_cast<unsigned char>(text.front());
        if (c == '"') {
            text.remove_prefix(1);
            return true;
        }
        // A backslash takes the next byte with it, so an escaped quote does not end the string.
        if (c == '\\') {
            if (text.size() < 2)
                return false;
            text.remove_prefix(2);
            continue;
        }
        bool is_qdtext = c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80;
        if (!is_qdtext)
            return false;
        text.remove_prefix(1);
    }
    return false;
}

static bool consume_token(std::string_view& text)
{
    size_t length = token_length(text);
    text.remove_prefix(length);
    // A token needs at least one character; on false the view is unchanged.
    return length > 0;
}

bool is_media_type(std::string_view text)
{
    if (!consume_token(text) || text.empty() || text.front() != '/')
        return false;
    text.remove_prefix(1);
    if (!consume_token(text))
        return false;
    // Each round starts just after the subtype or a parameter, where only white space, the end or
    // ";" may follow. Thus a/b;c="d"e is refused at the "e".
    for (;;) {
        skip_ows(text);
        if (text.empty())
            return true;
        if (text.front() != ';')
            return false;
        text.remove_prefix(1);
        skip_ows(text);
        // RFC 9110 §5.6.6 allows an empty parameter after ";".
        if (text.empty())
            return true;
        // The second ";" is left in place for the next round to consume, so "a/b;;c=d" passes.
        if (text.front() == ';')
            continue;
        if (!consume_token(text) || text.empty() || text.front() != '=')
            return false;
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '"') {
            if (!consume_quoted_string(text))
                return false;
            continue;
        }
        if (!consume_token(text))
            return false;
    }
}

}
