#pragma once

// The "body" of a SentRequest is always text: bytes that are not UTF-8, a
// multipart form and a streamed body are recorded as readable summaries, so
// that history lines and examples never carry file contents or binary data.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quoll::model {

// A body that the HTTP client streams from elsewhere (a file), not a form.
constexpr std::string_view STREAMED_BODY_SUMMARY = "[streamed body]";

// "[binary body — {} bytes]" with the byte count.
[[nodiscard]] std::string binary_body_summary(uint64_t byte_count);

// A body held in memory: the bytes themselves when they are valid UTF-8,
// else the binary summary. The text is never cut.
[[nodiscard]] std::string sent_body_text(std::string_view bytes);

// "[file — {} bytes]" with the file's size on disk, or "[file]" when its
// size could not be read.
[[nodiscard]] std::string file_part_summary(std::optional<uint64_t> file_size);

// One part of a multipart form as the summary shows it. The engine supplies
// the Content-Disposition line exactly as it sends it.
struct SentPart {
    std::string disposition_line; // without a line break
    bool is_file = false;
    std::string value;                  // text part: its value
    std::string content_type;           // file part: shown when not empty
    std::optional<uint64_t> file_size;  // file part: size on disk, when it could be read
};

// The multipart form rebuilt from its parts rather than from the wire bytes:
// each part opens with "--" and the boundary, a text part shows its value, a
// file part only its size; the text closes with "--", the boundary and "--".
// Lines end with a line feed alone.
[[nodiscard]] std::string multipart_summary(std::string_view boundary, std::span<const SentPart> parts);

}
