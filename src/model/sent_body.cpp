/*
 * Turns the body of a sent request into text that can be recorded. Valid UTF-8 passes through
 * unchanged and other bytes become a size line. A form is rebuilt part by part from its
 * descriptions, where append_part writes each section and file_part_summary stands in for a file's
 * contents.
 */
#include "model/sent_body.h"

#include "util/utf8.h"

namespace quoll::model {

// U+2014 EM DASH, spelled as bytes so the summaries do not depend on the
// source file's encoding.
static constexpr std::string_view EM_DASH = "\xE2\x80\x94";

std::string binary_body_summary(uint64_t byte_count)
{
    return "[binary body " + std::string(EM_DASH) + " " + std::to_string(byte_count) + " bytes]";
}

std::string sent_body_text(std::string_view bytes)
{
    if (utf8::is_valid(bytes))
        return std::string(bytes);
    return binary_body_summary(bytes.size());
}

std::string file_part_summary(std::optional<uint64_t> file_size)
{
    // Zero is a known size and is shown as 0 bytes; only an absent size gives the bare form.
    if (!file_size)
        return "[file]";
    return "[file " + std::string(EM_DASH) + " " + std::to_string(*file_size) + " bytes]";
}

static void append_part(std::string& out, const SentPart& part)
{
    out += part.disposition_line;
    out += '\n';
    if (!part.is_file) {
        out += '\n';
        out += part.value;
        out += '\n';
        return;
    }
    // Without a content type the blank line follows the disposition line directly.
    if (!part.content_type.empty())
        out += "Content-Type: " + part.content_type + "\n";
    out += '\n';
    out += file_part_summary(part.file_size);
    out += '\n';
}

std::string multipart_summary(std::string_view boundary, std::span<const SentPart> parts)
{
    std::string out;
    for (const auto& part : parts) {
        out += "--";
        out += boundary;
        out += '\n';
        append_part(out, part);
    }
    out += "--";
    out += boundary;
    out += "--";
    return out;
}

}
